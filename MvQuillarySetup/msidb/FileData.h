#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the File table (insert and delete only).
class FileData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring File;        // bit 1
    std::wstring Component_;  // bit 2
    std::wstring FileName;    // bit 4
    int32_t FileSize = 0;     // bit 8, not null
    std::wstring Version;     // bit 16
    std::wstring Language;    // bit 32
    int32_t Attributes = 0;   // bit 64, not null
    int32_t Sequence = 0;     // bit 128, not null

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;
};
