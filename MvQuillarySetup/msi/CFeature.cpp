#include "msi/CFeature.h"

#include "log/CPerfProfLog.h"
#include "msi/CFeatureManager.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiSessionUtil.h"
#include "msi/MsiSql.h"
#include "msi/MsiView.h"
#include "msidb/MsiRowView.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include <QString>
#include <QVariant>

namespace {

// Runs a SELECT with bound values and hands each record to take; false when
// the statement cannot be opened or executed.
template <typename F>
bool forEachRow(MsiHandle db, const wchar_t* sql, const QList<QVariant>& params, F take)
{
    MsiHandle view = 0;
    if (MsiView::open(db, QString::fromWCharArray(sql), view) != MsiResult::Success) return false;
    const MsiHandle rec = MsiSql::paramRecord(params);
    const uint32_t r = MsiView::execute(view, rec);
    if (rec) MsiRecord::closeHandle(rec);
    if (r != MsiResult::Success) {
        MsiView::close(view);
        return false;
    }
    MsiHandle record = 0;
    uint32_t f;
    bool ok = true;
    while ((f = MsiView::fetch(view, record)) == MsiResult::Success) {
        take(record);
        MsiRecord::closeHandle(record);
    }
    if (f != MsiResult::NoMoreItems) ok = false;
    MsiView::close(view);
    return ok;
}

QVariant text(const std::wstring& s) { return QString::fromStdWString(s); }

// Sum of an integer column; negative and null sizes are skipped.
int64_t sumSizes(MsiHandle db, const wchar_t* sql, const std::wstring& feature)
{
    int64_t sum = 0;
    forEachRow(db, sql, {text(feature)}, [&](MsiHandle record) {
        const int32_t v = MsiRecord::getInteger(record, 1);
        if (v != MsiNullInteger && v > 0) sum += int64_t(v);
    });
    return sum;
}

const wchar_t* const fileCostSql =
    L"SELECT `File`.`FileSize` FROM `FeatureComponents`,`File` WHERE "
    L"`FeatureComponents`.`Component_`=`File`.`Component_` AND `FeatureComponents`.`Feature_`=?";
const wchar_t* const reserveCostSql =
    L"SELECT `ReserveCost`.`ReserveLocal` FROM `FeatureComponents`,`ReserveCost` WHERE "
    L"`FeatureComponents`.`Component_`=`ReserveCost`.`Component_` AND `FeatureComponents`.`Feature_`=?";
const wchar_t* const precalcSql = L"SELECT `Directory`, `Size` FROM `MlvnPreCalcFileCost` WHERE `Feature`=?";

bool parseInt64(const QString& s, int64_t& value)
{
    bool ok = false;
    value = s.trimmed().toLongLong(&ok);
    return ok;
}

}  // namespace

CFeature::CFeature(std::unique_ptr<FeatureData> row, CFeatureManager* manager)
    : level(row->Level), m_row(std::move(row)), m_manager(manager)
{
}

CFeature::~CFeature()
{
    for (CFeature* child : m_children) delete child;
}

bool CFeature::AddChildFeature(CFeature* feature)
{
    m_children.push_back(feature);
    return true;
}

bool CFeature::InitCondition()
{
    MsiRowView view(m_manager->GetDatabase(), L"SELECT * FROM `Condition` WHERE `Feature_`=?", 7, {text(GetName())});
    auto row = std::make_unique<ConditionData>();
    if (view.Fetch(*row)) m_condition = std::move(row);
    return true;
}

bool CFeature::InitState(MsiHandle session)
{
    if (session) {
        int installed = -1, action = -1;
        if (MsiSession::getFeatureState(session, QString::fromStdWString(GetName()), installed, action) != MsiResult::Success)
            return false;
        installedState = defaultInstalledState = installed;
        actionState = defaultActionState = action;
        if (m_condition && MsiSession::evaluateCondition(session, QString::fromStdWString(m_condition->Condition)) == 1) {
            m_row->Level = m_condition->Level;
            if (!SetLevel(m_condition->Level)) return false;
        }
    } else {
        installedState = defaultInstalledState = 2;
        actionState = defaultActionState = level <= m_manager->GetInstallLevel() ? 3 : 2;
    }
    for (CFeature* child : m_children)
        if (!child->InitState(session)) return false;
    return true;
}

bool CFeature::Enable(bool enable)
{
    return SetLevel(enable ? 1 : 0);
}

bool CFeature::SetLevel(int32_t newLevel)
{
    const MsiHandle db = m_manager->GetDatabase();
    // Every value is bound: a feature name or condition with a quote is
    // written as it is.
    if (MsiSql::run(db, QStringLiteral("UPDATE `Feature` SET `Level`=? WHERE `Feature`=?"), {newLevel, text(GetName())}) != MsiResult::Success)
        return false;
    if (m_condition) {
        if (MsiSql::run(db, QStringLiteral("DELETE FROM `Condition` WHERE `Feature_`=? AND `Level`=?"),
                        {text(m_condition->Feature_), m_condition->Level}) != MsiResult::Success)
            return false;
        if (MsiSql::run(db, QStringLiteral("INSERT INTO `Condition` (`Feature_`,`Level`,`Condition`) VALUES (?,?,?)"),
                        {text(GetName()), newLevel, text(m_condition->Condition)}) != MsiResult::Success)
            return false;
        m_condition->Level = newLevel;
    }
    level = newLevel;
    return true;
}

void CFeature::ToggleCost()
{
    for (auto& entry : m_cost) entry.second = -entry.second;
    m_manager->AddCost(m_cost);
}

bool CFeature::SetFeatureAction(int state)
{
    if (actionState == state) return false;
    const int previous = actionState;
    actionState = state;
    if (!SetLevel(state == 3 ? 1 : 32767)) {
        actionState = previous;
        return false;
    }
    // The bytes change sides only when the feature becomes or stops being
    // local: from unknown to absent they stay out of the manager's cost.
    if ((previous == 3) != (state == 3)) ToggleCost();
    return true;
}

bool CFeature::SetFeatureActionInSession(MsiHandle session, int state)
{
    if (MsiSession::setFeatureState(session, QString::fromStdWString(GetName()), state) != MsiResult::Success) return false;
    return SetFeatureAction(state);
}

bool CFeature::IsChildLocal() const
{
    for (const CFeature* child : m_children) {
        if (child->level != 0 && (child->actionState == 2 || (child->installedState == 2 && child->actionState == -1)))
            return false;
        if (!child->IsChildLocal()) return false;
    }
    return true;
}

void CFeature::AddToCost(const std::wstring& bucket, int64_t bytes)
{
    if (bucket.empty()) return;
    m_cost[bucket] += bytes;
}

int64_t CFeature::GetTableCost() const
{
    const MsiHandle db = m_manager->GetDatabase();
    return sumSizes(db, fileCostSql, GetName()) + sumSizes(db, reserveCostSql, GetName());
}

bool CFeature::GetPrecalcCost(int64_t& cost) const
{
    cost = 0;
    const MsiHandle db = m_manager->GetDatabase();
    const bool ok = forEachRow(db, precalcSql, {text(GetName())}, [&](MsiHandle record) {
        QString size;
        MsiRecord::getString(record, 2, size);
        int64_t v = 0;
        if (parseInt64(size, v) && v > 0) cost += v;
    });
    if (!ok) return false;
    cost += sumSizes(db, reserveCostSql, GetName());
    return true;
}

bool CFeature::IsComponentInInstallDir(MsiHandle session, const std::wstring& component) const
{
    std::wstring directory;
    forEachRow(m_manager->GetDatabase(), L"SELECT `Directory_` FROM `Component` WHERE `Component`=?", {text(component)},
               [&](MsiHandle record) {
                   QString d;
                   MsiRecord::getString(record, 1, d);
                   if (directory.empty()) directory = d.toStdWString();
               });
    std::wstring path;
    if (directory.empty() || !GetTargetPathString(session, directory, path) || path.empty()) return false;
    const QString p = QString::fromStdWString(path);
    const QString install = QString::fromStdWString(m_manager->GetInstallPath());
    return (!install.isEmpty() && p.startsWith(install, Qt::CaseInsensitive)) ||
           p.startsWith(QString::fromStdWString(GetPlaceholderTargetDir()), Qt::CaseInsensitive);
}

bool CFeature::EnumComponentCosts(MsiHandle session)
{
    std::vector<std::wstring> components;
    forEachRow(m_manager->GetDatabase(), L"SELECT `Component_` FROM `FeatureComponents` WHERE `Feature_`=?", {text(GetName())},
               [&](MsiHandle record) {
                   QString c;
                   MsiRecord::getString(record, 1, c);
                   components.push_back(c.toStdWString());
               });
    for (const std::wstring& component : components) {
        const QString name = QString::fromStdWString(component);
        unsigned buffer = 3;
        bool grown = false;
        for (unsigned index = 0;;) {
            QString drive;
            unsigned needed = 0;
            qint64 cost = 0, temp = 0;
            const uint32_t r = MsiSession::enumComponentCosts(session, name, index, 3, buffer, drive, needed, cost, temp);
            if (r == MsiResult::MoreData) {
                // Grown once to the size asked for; asking again ends the component.
                if (grown) break;
                buffer = needed + 1;
                grown = true;
                continue;
            }
            if (r != MsiResult::Success) break;
            const std::wstring bucket = IsComponentInInstallDir(session, component) ? std::wstring(L"INSTALLDIR")
                                                                                    : StrUtil::ToUpper(drive.toStdWString());
            if (cost > 0) AddToCost(bucket, int64_t(cost) * 512);
            ++index;
            grown = false;
        }
    }
    return true;
}

bool CFeature::ComputeInstallerCost(MsiHandle session)
{
    if (installedState == 3) return true;
    const QString name = QString::fromStdWString(GetName());
    if (MsiSession::setFeatureState(session, name, 3) != MsiResult::Success) return false;
    qint64 cost = 0;
    if (MsiSession::getFeatureCost(session, name, MsiSession::SelfOnly, 3, cost) != MsiResult::Success) return false;
    if (cost != 0) EnumComponentCosts(session);
    return true;
}

void CFeature::ComputePrecalcDirectoryCost(MsiHandle session)
{
    if (installedState == 3) return;
    forEachRow(m_manager->GetDatabase(), precalcSql, {text(GetName())}, [&](MsiHandle record) {
        QString directory, size;
        MsiRecord::getString(record, 1, directory);
        MsiRecord::getString(record, 2, size);
        int64_t bytes = 0;
        if (!parseInt64(size, bytes) || bytes <= 0) return;
        std::wstring path;
        if (directory == QLatin1String("CommonDocFolder")) path = L"C:\\Users\\Public\\Documents";
        else if (directory == QLatin1String("INSTALLDIR") || directory == QLatin1String("TARGETDIR")) path = L"INSTALLDIR";
        else path = GetMsiPropertyString(session, directory.toStdWString());
        if (path.rfind(L"\\\\", 0) == 0) return;  // UNC paths are not counted
        AddToCost(PathUtil::GetDriveOfPath(path), bytes);
    });
}

bool CFeature::InitCost(MsiHandle session, bool precalculated)
{
    bool ok = true;
    if (!precalculated && !session) {
        m_cost[L"INSTALLDIR"] = GetTableCost();
    } else if (!precalculated) {
        ok = ComputeInstallerCost(session);
    } else if (!session) {
        int64_t cost = 0;
        ok = GetPrecalcCost(cost);
        m_cost[L"INSTALLDIR"] = cost;
    } else {
        ComputePrecalcDirectoryCost(session);
    }
    if (!ok) return false;
    for (CFeature* child : m_children)
        if (!child->InitCost(session, precalculated)) return false;
    if (installedState == 3 || actionState != 3) {
        for (auto& entry : m_cost) entry.second = -entry.second;
    } else {
        m_manager->AddCost(m_cost);
    }
    if (session) {
        CPerfProfLog& log = CPerfProfLog::Instance();
        log.WritePerfProfile(L"  Feature DiskCost for Feature : " + GetName() + L"\r\n");
        for (const auto& entry : m_cost)
            log.WritePerfProfile(L"      " + entry.first + L" : " + std::to_wstring(entry.second) + L"\r\n");
    }
    return true;
}
