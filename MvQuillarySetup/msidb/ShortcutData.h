#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the Shortcut table; Description is read with its property
// references expanded. Before a statement is built, Name becomes the
// installer's "short|long" form (the short form is the name itself: the
// file systems here keep no 8.3 names). Hotkey, IconIndex and ShowCmd start
// as MsiNullInteger and are written as nulls until read or set.
class ShortcutData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring Shortcut;     // bit 1
    std::wstring Directory_;   // bit 2
    std::wstring Name;         // bit 4
    std::wstring Component_;   // bit 8
    std::wstring Target;       // bit 16
    std::wstring Arguments;    // bit 32
    std::wstring Description;  // bit 64
    int32_t Hotkey = MsiNullInteger;        // bit 128
    std::wstring Icon_;        // bit 256
    int32_t IconIndex = MsiNullInteger;     // bit 512
    int32_t ShowCmd = MsiNullInteger;       // bit 1024
    std::wstring WkDir;        // bit 2048

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;
};
