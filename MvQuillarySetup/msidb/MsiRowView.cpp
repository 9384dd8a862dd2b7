/*
 * Runs a SELECT lazily and feeds its rows to the caller's record object. The first Fetch opens and
 * executes the view, later ones carry on from it, and the destructor closes it.
 */
#include "msidb/MsiRowView.h"

#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiView.h"
#include "msidb/IMsiReader.h"

MsiRowView::MsiRowView(MsiHandle db, const std::wstring& sql, unsigned mask, const QList<QVariant>& params)
    : m_db(db), m_sql(sql), m_mask(mask), m_params(params)
{
}

MsiRowView::~MsiRowView()
{
    if (m_view) MsiView::close(m_view);
}

bool MsiRowView::Fetch(IMsiReader& record)
{
    if (m_db == 0 || m_sql.empty()) {
        m_lastResult = MsiResult::InvalidParameter;
        return false;
    }
    if (m_view == 0) {
        m_lastResult = MsiView::open(m_db, QString::fromStdWString(m_sql), m_view);
        if (m_lastResult != MsiResult::Success) return false;
        const MsiHandle params = MsiSql::paramRecord(m_params);
        // Parameters that could not be turned into a record stop the query here, before it runs
        // with unbound markers.
        m_lastResult = (!m_params.isEmpty() && !params) ? MsiResult::InvalidParameter : MsiView::execute(m_view, params);
        if (params) MsiRecord::closeHandle(params);
        if (m_lastResult != MsiResult::Success) return false;
    }
    MsiHandle row = 0;
    m_lastResult = MsiView::fetch(m_view, row);
    if (m_lastResult != MsiResult::Success) return false;
    const bool ok = record.Read(m_db, row, m_mask);
    // The row handle is closed whether or not Read succeeded, so the record must not keep it.
    MsiRecord::closeHandle(row);
    if (!ok) m_lastResult = MsiResult::InvalidData;
    return ok;
}
