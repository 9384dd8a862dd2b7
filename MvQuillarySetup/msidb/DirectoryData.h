#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the Directory table.
class DirectoryData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring Directory;         // bit 1
    std::wstring Directory_Parent;  // bit 2
    std::wstring DefaultDir;        // bit 4

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;
};
