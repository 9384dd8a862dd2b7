#pragma once

#include "msidb/IMsiReader.h"
#include "msidb/IMsiWriter.h"

// A row of the Component table.
class ComponentData : public IMsiReader, public IMsiWriter {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring Component;    // bit 1
    std::wstring ComponentId;  // bit 2
    std::wstring Directory_;   // bit 4
    int32_t Attributes = 0;    // bit 8, not null
    std::wstring Condition;    // bit 16
    std::wstring KeyPath;      // bit 32

protected:
    bool Statement(std::wstring& sql, QList<QVariant>& params) override;
};
