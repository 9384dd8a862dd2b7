#pragma once

#include "msidb/IMsiReader.h"

// A row of the ReserveCost table; the byte counts are widened with their sign.
class ReserveCostData : public IMsiReader {
public:
    bool Read(MsiHandle db, MsiHandle record, unsigned mask) override;

    std::wstring ReserveKey;     // bit 1
    std::wstring Component_;     // bit 2
    std::wstring ReserveFolder;  // bit 4
    int64_t ReserveLocal = 0;    // bit 8, not null
    int64_t ReserveSource = 0;   // bit 16, not null
};
