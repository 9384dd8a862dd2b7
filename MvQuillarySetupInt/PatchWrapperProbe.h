#pragma once

#include <QString>

// Tells the vendor's patch wrapper: a file whose version information has,
// under any of its translations, the string "InternalName" equal to
// "MelverinQuelpatch.exe" (case ignored). The version information of a PE
// file is its version resource; an ELF program carries the block after its
// image (the build appends it). Files larger than kMaxBytes are not looked at.
class PatchWrapperProbe {
public:
    static const QString kInternalName;  // "MelverinQuelpatch.exe"
    static const qint64 kMaxBytes = qint64(1) << 30;

    static bool isPatchWrapper(const QString& filePath);
};
