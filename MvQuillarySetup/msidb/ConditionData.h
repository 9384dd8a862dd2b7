#pragma once

#include "msidb/IMsiReader.h"

// A row of the Condition table.
class ConditionData : public IMsiReader {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring Feature_;  // bit 1
    int32_t Level = 0;      // bit 2, not null
    std::wstring Condition; // bit 4
};
