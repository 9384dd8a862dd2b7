#include "msi/CPackageIndex.h"

#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msidb/MsiRowView.h"

#include <QString>
#include <algorithm>

namespace {

// Runs a SELECT without parameters and hands each record to take; false when
// the statement cannot be run or a fetch fails before the end.
template <typename F>
bool forEachRow(MsiHandle db, const wchar_t* sql, F take)
{
    MsiHandle view = 0;
    if (MsiView::open(db, QString::fromWCharArray(sql), view) != MsiResult::Success) return false;
    if (MsiView::execute(view, 0) != MsiResult::Success) {
        MsiView::close(view);
        return false;
    }
    MsiHandle record = 0;
    uint32_t r;
    while ((r = MsiView::fetch(view, record)) == MsiResult::Success) {
        take(record);
        MsiRecord::closeHandle(record);
    }
    MsiView::close(view);
    return r == MsiResult::NoMoreItems;
}

std::wstring textOf(MsiHandle record, unsigned field)
{
    QString text;
    MsiRecord::getString(record, field, text);
    return text.toStdWString();
}

const std::vector<std::wstring> kNone;

}  // namespace

void CPackageIndex::LoadFeatures(MsiHandle db)
{
    m_children.clear();
    m_conditions.clear();
    MsiRowView features(db, L"SELECT * FROM `Feature`", 255);
    for (;;) {
        auto row = std::make_unique<FeatureData>();
        if (features.Fetch(*row)) {
            m_children[row->Feature_Parent].rows.push_back(std::move(row));
            continue;
        }
        if (features.lastResult() != MsiResult::InvalidData) break;
        // Feature and Feature_Parent come first: the group is known.
        m_children[row->Feature_Parent].broken = true;
    }
    for (auto& group : m_children)
        std::stable_sort(group.second.rows.begin(), group.second.rows.end(),
                         [](const std::unique_ptr<FeatureData>& a, const std::unique_ptr<FeatureData>& b) {
                             return a->Display < b->Display;
                         });
    MsiRowView conditions(db, L"SELECT * FROM `Condition`", 7);
    for (;;) {
        auto row = std::make_unique<ConditionData>();
        const bool read = conditions.Fetch(*row);
        if (!read && conditions.lastResult() != MsiResult::InvalidData) break;
        const std::wstring feature = row->Feature_;
        if (m_conditions.count(feature)) continue;  // only the first row of a feature counts
        ConditionEntry& entry = m_conditions[feature];
        if (read) entry.row = std::move(row);
    }
}

void CPackageIndex::LoadCosts(MsiHandle db)
{
    ++m_costReads;
    m_components.clear();
    m_directories.clear();
    m_fileBytes.clear();
    m_reserveBytes.clear();
    m_precalculated.clear();
    forEachRow(db, L"SELECT `Feature_`,`Component_` FROM `FeatureComponents`",
               [&](MsiHandle r) { m_components[textOf(r, 1)].push_back(textOf(r, 2)); });
    forEachRow(db, L"SELECT `Component`,`Directory_` FROM `Component`", [&](MsiHandle r) {
        m_directories.emplace(textOf(r, 1), textOf(r, 2));  // the first row of a key
    });
    auto sumInto = [&](const wchar_t* sql, std::map<std::wstring, int64_t>& sums) {
        forEachRow(db, sql, [&](MsiHandle r) {
            const int32_t v = MsiRecord::getInteger(r, 2);
            if (v != MsiNullInteger && v > 0) sums[textOf(r, 1)] += int64_t(v);
        });
    };
    sumInto(L"SELECT `Component_`,`FileSize` FROM `File`", m_fileBytes);
    sumInto(L"SELECT `Component_`,`ReserveLocal` FROM `ReserveCost`", m_reserveBytes);
    m_precalculatedReadable = forEachRow(db, L"SELECT `Feature`,`Directory`,`Size` FROM `MlvnPreCalcFileCost`", [&](MsiHandle r) {
        m_precalculated[textOf(r, 1)].emplace_back(textOf(r, 2), textOf(r, 3));
    });
}

bool CPackageIndex::Children(const std::wstring& parent, std::vector<const FeatureData*>& rows) const
{
    rows.clear();
    const auto it = m_children.find(parent);
    if (it == m_children.end()) return true;
    for (const auto& row : it->second.rows) rows.push_back(row.get());
    return !it->second.broken;
}

const ConditionData* CPackageIndex::FirstCondition(const std::wstring& feature) const
{
    const auto it = m_conditions.find(feature);
    return it == m_conditions.end() ? nullptr : it->second.row.get();
}

const std::vector<std::wstring>& CPackageIndex::Components(const std::wstring& feature) const
{
    const auto it = m_components.find(feature);
    return it == m_components.end() ? kNone : it->second;
}

std::wstring CPackageIndex::ComponentDirectory(const std::wstring& component) const
{
    const auto it = m_directories.find(component);
    return it == m_directories.end() ? std::wstring() : it->second;
}

int64_t CPackageIndex::FileBytes(const std::wstring& feature) const
{
    int64_t sum = 0;
    for (const std::wstring& c : Components(feature)) {
        const auto it = m_fileBytes.find(c);
        if (it != m_fileBytes.end()) sum += it->second;
    }
    return sum;
}

int64_t CPackageIndex::ReserveBytes(const std::wstring& feature) const
{
    int64_t sum = 0;
    for (const std::wstring& c : Components(feature)) {
        const auto it = m_reserveBytes.find(c);
        if (it != m_reserveBytes.end()) sum += it->second;
    }
    return sum;
}

bool CPackageIndex::PrecalculatedRows(const std::wstring& feature,
                                      std::vector<std::pair<std::wstring, std::wstring>>& rows) const
{
    rows.clear();
    if (!m_precalculatedReadable) return false;
    const auto it = m_precalculated.find(feature);
    if (it != m_precalculated.end()) rows = it->second;
    return true;
}
