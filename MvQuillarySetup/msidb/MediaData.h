#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the Media table plus the texts the setup shows when it asks for
// the disk. Copyable field by field.
class MediaData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    int32_t DiskId = 0;         // bit 1, not null
    int32_t LastSequence = 0;   // bit 2, not null
    std::wstring DiskPrompt;    // bit 4
    // bit 8: Cabinet, counted but not stored
    std::wstring VolumeLabel;   // bit 16
    std::wstring Source;        // bit 32
    std::wstring secondText;    // filled by the product's media handling
    std::wstring promptText;    // shown when the disk is asked for
    bool flag = false;

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;
};
