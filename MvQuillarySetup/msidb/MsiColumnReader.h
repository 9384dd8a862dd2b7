#pragma once

#include "msi/MsiTypes.h"

#include <cstdint>
#include <string>

// Walks the selected columns of a fetched record in column order: each call
// names the column's mask bit; unselected columns take no field. After a
// failed column, later text columns are not read (their fields still count).
class MsiColumnReader {
public:
    MsiColumnReader(MsiHandle record, unsigned mask) : m_record(record), m_mask(mask) {}
    void text(unsigned bit, std::wstring& target);
    // notNull: a null fails the read; otherwise the null value is stored as is.
    void integer(unsigned bit, int32_t& target, bool notNull);
    // A 32-bit column widened with its sign.
    void integer64(unsigned bit, int64_t& target, bool notNull);
    // A column that is counted but not stored.
    void skip(unsigned bit);
    bool ok() const { return m_ok; }

private:
    MsiHandle m_record;
    unsigned m_mask;
    unsigned m_field = 1;
    bool m_ok = true;
};
