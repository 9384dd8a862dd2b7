#include "msidb/IMsiWriter.h"

#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiView.h"

std::wstring IMsiWriter::GetSql()
{
    std::wstring sql;
    m_params.clear();
    if (!Statement(sql, m_params)) {
        sql.clear();
        m_params.clear();
    }
    return sql;
}

bool IMsiWriter::GetParamRecord(MsiHandle* record)
{
    if (!record) return false;
    *record = 0;
    if (m_params.isEmpty()) return true;
    *record = MsiSql::paramRecord(m_params);
    return *record != 0;
}

bool IMsiWriter::Execute(MsiHandle db)
{
    lastSql = GetSql();
    if (lastSql.empty()) return false;
    MsiHandle view = 0;
    if (MsiView::open(db, QString::fromStdWString(lastSql), view) != MsiResult::Success) return false;
    MsiHandle params = 0;
    bool ok = GetParamRecord(&params);
    if (ok) ok = MsiView::execute(view, params) == MsiResult::Success;
    if (params) MsiRecord::closeHandle(params);
    MsiView::close(view);
    return ok;
}
