#pragma once

#include "msi/MsiTypes.h"
#include "msidb/ConditionData.h"
#include "msidb/FeatureData.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The rows a feature tree asks for feature by feature, read once from the
// package: each table is read in one pass and kept by key, so building and
// costing a tree of n features takes time in proportion to n instead of one
// table scan per feature. The answers are those of the per-feature queries
// they replace (table order where the queries gave it).
class CPackageIndex {
public:
    // The Feature and Condition tables of db.
    void LoadFeatures(MsiHandle db);
    // FeatureComponents, Component, File, ReserveCost and MlvnPreCalcFileCost
    // of db (read again on every call, so rows written since count).
    void LoadCosts(MsiHandle db);
    // How many times LoadCosts read the cost tables.
    int CostReads() const { return m_costReads; }

    // The features whose Feature_Parent is parent ("" for the roots), in
    // Display order (table order among equal values), each row read with all
    // columns. False when one of them could not be read (a null where a value
    // is required).
    bool Children(const std::wstring& parent, std::vector<const FeatureData*>& rows) const;
    // The feature's first Condition row; null when it has none or that row
    // could not be read.
    const ConditionData* FirstCondition(const std::wstring& feature) const;

    // The components of the feature, in FeatureComponents order.
    const std::vector<std::wstring>& Components(const std::wstring& feature) const;
    // The Directory_ of the component; empty when unknown.
    std::wstring ComponentDirectory(const std::wstring& component) const;
    // The positive FileSize values of the feature's components' files, and
    // their positive ReserveLocal values (null and negative values skipped).
    int64_t FileBytes(const std::wstring& feature) const;
    int64_t ReserveBytes(const std::wstring& feature) const;
    // The (Directory, Size) rows of MlvnPreCalcFileCost for the feature, in
    // table order; false when that table cannot be read.
    bool PrecalculatedRows(const std::wstring& feature, std::vector<std::pair<std::wstring, std::wstring>>& rows) const;

private:
    struct Group {
        std::vector<std::unique_ptr<FeatureData>> rows;
        bool broken = false;
    };
    struct ConditionEntry {
        std::unique_ptr<ConditionData> row;  // null when the first row could not be read
    };
    std::map<std::wstring, Group> m_children;
    std::map<std::wstring, ConditionEntry> m_conditions;
    std::map<std::wstring, std::vector<std::wstring>> m_components;
    std::map<std::wstring, std::wstring> m_directories;
    std::map<std::wstring, int64_t> m_fileBytes, m_reserveBytes;
    std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>> m_precalculated;
    bool m_precalculatedReadable = false;
    int m_costReads = 0;
};
