#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Reads the file version of a program: from the version resource of a PE file
// (the fixed-file-info block with signature 0xFEEF04BD), or from the version
// note that the build writes into the suite's own ELF programs and libraries
// (the same fixed-file-info block, in section ".quillary_version").
class VersionResource {
public:
    struct FixedFileInfo {
        uint32_t fileVersionMS = 0;  // major << 16 | minor
        uint32_t fileVersionLS = 0;  // build << 16 | revision
        uint32_t productVersionMS = 0;
        uint32_t productVersionLS = 0;
    };
    // True when the file carries a version block with the right signature.
    static bool read(const QString& filePath, FixedFileInfo& info);
    // The same for a file's bytes held in memory.
    static bool readBytes(const QByteArray& bytes, FixedFileInfo& info);
    // "%d.%d.%d.%d" of the file version; empty when there is none.
    static QString fileVersion(const QString& filePath);
    // "%d.%d.%d.%d" of a version pair (major.minor from ms, build.revision from ls).
    static QString versionText(uint32_t ms, uint32_t ls);
};
