#pragma once

#include "msi/MsiTypes.h"

#include <QList>
#include <QVariant>
#include <string>

class IMsiReader;

// A cursor over one SELECT: each Fetch hands the next row to a row record.
// Values of the statement's "?" markers are bound from params.
class MsiRowView {
public:
    MsiRowView(MsiHandle db, const std::wstring& sql, unsigned mask, const QList<QVariant>& params = {});
    ~MsiRowView();
    MsiRowView(const MsiRowView&) = delete;
    MsiRowView& operator=(const MsiRowView&) = delete;

    // False at the end of the rows, on any error, or when the record's Read
    // fails for this row.
    bool Fetch(IMsiReader& record);
    // Why the last Fetch returned false: NoMoreItems at the end of the rows,
    // InvalidData when the row was fetched but could not be read (a null
    // where a value is required; later rows can still be fetched), another
    // code for an error.
    uint32_t lastResult() const { return m_lastResult; }

private:
    MsiHandle m_db;
    std::wstring m_sql;
    unsigned m_mask;
    QList<QVariant> m_params;
    MsiHandle m_view = 0;
    uint32_t m_lastResult = MsiResult::Success;
};
