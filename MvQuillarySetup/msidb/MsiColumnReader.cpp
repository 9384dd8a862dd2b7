/*
 * Copies selected fields into typed variables. With mask 5, text(1), text(2), text(4) read fields
 * 1 and 2, because the unselected bit 2 leaves the counter alone.
 */
#include "msidb/MsiColumnReader.h"

#include "msi/MsiRecord.h"
#include "msidb/IMsiReader.h"

void MsiColumnReader::text(unsigned bit, std::wstring& target)
{
    if (!(m_mask & bit)) return;
    // A failure sticks: nothing here sets m_ok back to true.
    if (m_ok) m_ok = ReadStringField(m_record, m_field, target);
    ++m_field;
}

void MsiColumnReader::integer(unsigned bit, int32_t& target, bool notNull)
{
    if (!(m_mask & bit)) return;
    target = MsiRecord::getInteger(m_record, m_field++);
    if (notNull && target == MsiNullInteger) m_ok = false;
}

void MsiColumnReader::integer64(unsigned bit, int64_t& target, bool notNull)
{
    int32_t value = 0;
    integer(bit, value, notNull);
    if (m_mask & bit) target = int64_t(value);
}

void MsiColumnReader::skip(unsigned bit)
{
    if (m_mask & bit) ++m_field;
}
