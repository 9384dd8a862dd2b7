/*
 * Reads and writes rows of installer databases through SQL built by MsiSql. Table lookups share
 * firstRow, which owns the view and record handles and hands back plain texts that outlive them.
 * The row inserts pair a fixed column list with the caller's values and go through insertRow.
 * Functions that take a database handle leave it open for the caller, while those that take a path
 * open their own and close it before returning.
 */
#include "msidb/MsiDbUtil.h"
#include "msidb/PackageCache.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/MsiView.h"
#include "util/StrUtil.h"

#include <QStringList>
#include <cwchar>

namespace {

// Runs a SELECT and gives the texts of its first row.
bool firstRow(MsiHandle db, const QString& sql, const QList<QVariant>& params, QStringList& fields)
{
    fields.clear();
    MsiHandle view = 0;
    if (MsiView::open(db, sql, view) != MsiResult::Success) return false;
    const MsiHandle p = MsiSql::paramRecord(params);
    bool ok = MsiView::execute(view, p) == MsiResult::Success;
    if (p) MsiRecord::closeHandle(p);
    MsiHandle row = 0;
    // Having no rows counts as a failure too, since the fetch then does not return Success;
    // callers cannot tell a missing row from an error.
    if (ok) ok = MsiView::fetch(view, row) == MsiResult::Success;
    if (ok) {
        for (unsigned i = 1; i <= MsiRecord::fieldCount(row); ++i) {
            QString text;
            // After one text fails, the rest are not read but still add an empty entry, so fields
            // can be non-empty when the result is false and must not be used then.
            ok = ok && MsiRecord::getString(row, i, text) == MsiResult::Success;
            fields << text;
        }
        MsiRecord::closeHandle(row);
    }
    // Reached on each path after a successful open, so the view is not leaked when execute, fetch
    // or a text read fails.
    MsiView::close(view);
    return ok;
}

bool listsName(const std::wstring& packagePath, const std::wstring& name)
{
    std::vector<std::wstring> items;
    StrUtil::Split(GetPackageProperty(packagePath, L"MLVN_GLOBAL_PROP_LIST"), L";", items, false, true);
    // Whole items are compared without regard to case: the item "ContentPath" matches CONTENTPATH,
    // "MYCONTENTPATH" does not.
    for (const auto& item : items)
        if (StrUtil::EqualsNoCase(item, name)) return true;
    return false;
}

// integerColumns: the columns bound as integers (an empty text as null).
uint32_t insertRow(MsiHandle db, const QString& table, const QStringList& columns, const std::vector<std::wstring>& values,
                   const QStringList& integerColumns = {})
{
    // Values pair with columns by position, so a wrong count is refused before any SQL is built.
    if (values.size() != size_t(columns.size())) return MsiResult::InvalidParameter;
    QList<MsiSql::Value> row;
    for (int i = 0; i < columns.size(); ++i) {
        const QString text = QString::fromStdWString(values[size_t(i)]);
        if (!integerColumns.contains(columns[i])) {
            row.append({columns[i], text});
            continue;
        }
        bool ok = false;
        const int number = text.toInt(&ok);
        // "12" is bound as the number 12 and an empty text as null, while "12a" or "3000000000",
        // which does not fit an int, ends the insert before the database is touched.
        if (!ok && !text.isEmpty()) return MsiResult::InvalidParameter;
        row.append({columns[i], ok ? QVariant(number) : QVariant()});
    }
    QString sql;
    QList<QVariant> params;
    if (!MsiSql::insert(db, table, row, sql, params)) return MsiResult::InvalidTable;
    return MsiSql::run(db, sql, params);
}

}  // namespace

bool GetTableValue(MsiHandle db, const std::wstring& table, const std::wstring& name, std::wstring& value)
{
    QString sql;
    QList<QVariant> params;
    if (!MsiSql::select(db, QString::fromStdWString(table), {QStringLiteral("Value")},
                        {{QStringLiteral("Property"), QString::fromStdWString(name)}}, sql, params))
        return false;
    QStringList fields;
    if (!firstRow(db, sql, params, fields) || fields.isEmpty()) return false;
    // Assigned after the last check, so the caller's earlier text survives a failed lookup.
    value = fields.first().toStdWString();
    return true;
}

bool GetDatabasePropertyValue(MsiHandle db, const std::wstring& name, std::wstring& value)
{
    return GetTableValue(db, L"Property", name, value);
}

std::wstring GetDatabaseProperty(MsiHandle db, const std::wstring& name)
{
    std::wstring value;
    // Absent row, failed read and empty value all look the same to the caller;
    // GetDatabasePropertyValue tells an empty value from the other two.
    if (!GetDatabasePropertyValue(db, name, value)) value.clear();
    return value;
}

bool GetDatabasePropertyBuffer(MsiHandle db, const std::wstring& name, wchar_t* buffer, unsigned size)
{
    if (!buffer || size == 0) return false;
    std::wstring value;
    // One character is kept for the NUL: size 5 takes "abcd" but refuses "abcde". A refusal leaves
    // the buffer untouched, not truncated.
    if (!GetDatabasePropertyValue(db, name, value) || value.size() + 1 > size) return false;
    std::wmemcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

std::wstring GetPackageProperty(const std::wstring& packagePath, const std::wstring& name)
{
    MsiHandle db = 0;
    if (PackageCache::openReadOnly(packagePath, db) != MsiResult::Success)
        return std::wstring();
    const std::wstring value = GetDatabaseProperty(db, name);
    MsiRecord::closeHandle(db);
    return value;
}

bool SetDatabaseProperty(MsiHandle db, const std::wstring& name, const std::wstring& value)
{
    if (name.empty()) return false;
    const QString property = QString::fromStdWString(name);
    QString sql;
    QList<QVariant> params;
    std::wstring existing;
    // The found flag decides, not the text: a row with an empty Value must still be updated,
    // because an insert would collide with its Property key.
    const bool exists = GetDatabasePropertyValue(db, name, existing);
    if (exists) {
        if (!MsiSql::update(db, QStringLiteral("Property"), {{QStringLiteral("Value"), QString::fromStdWString(value)}},
                            {{QStringLiteral("Property"), property}}, sql, params))
            return false;
    } else if (!MsiSql::insert(db, QStringLiteral("Property"),
                               {{QStringLiteral("Property"), property}, {QStringLiteral("Value"), QString::fromStdWString(value)}},
                               sql, params)) {
        return false;
    }
    // Both branches above have just filled sql and params; this single call changes the database.
    return MsiSql::run(db, sql, params) == MsiResult::Success;
}

bool GetUninstallRegistryKey(MsiHandle db, std::wstring& key, std::wstring& component)
{
    QString sql;
    QList<QVariant> params;
    if (!MsiSql::select(db, QStringLiteral("Registry"), {QStringLiteral("Key"), QStringLiteral("Component_")},
                        {{QStringLiteral("Name"), QStringLiteral("UninstallString")}}, sql, params))
        return false;
    QStringList fields;
    // The first matching row answers, and key and component are set together or not at all.
    if (!firstRow(db, sql, params, fields) || fields.size() < 2) return false;
    key = fields[0].toStdWString();
    component = fields[1].toStdWString();
    return true;
}

bool GetPatchTargets(const std::wstring& patchPath, std::wstring& targets)
{
    MsiHandle db = 0;
    const QString path = QString::fromStdWString(patchPath);
    // A file that does not open as a patch is tried again as an ordinary read-only database, so
    // the function gives up here only when both modes fail.
    if (MsiDatabase::open(path, MsiDatabase::OpenMode::Patch, db) != MsiResult::Success
        && MsiDatabase::open(path, MsiDatabase::OpenMode::ReadOnly, db) != MsiResult::Success)
        return false;
    MsiHandle si = 0;
    bool ok = MsiSummaryInfo::open(db, QString(), si) == MsiResult::Success;
    QString value;
    if (ok) ok = MsiSummaryInfo::getString(si, MsiSummaryInfo::Template, value) == MsiResult::Success;
    // The summary handle goes before the database it was opened from; value is already a separate
    // string, so it stays usable after both are closed.
    if (si) MsiRecord::closeHandle(si);
    MsiRecord::closeHandle(db);
    if (ok) targets = value.toStdWString();
    return ok;
}

bool HasGlobalContentPath(const std::wstring& packagePath)
{
    return listsName(packagePath, L"CONTENTPATH");
}

bool HasGlobalInstallDir(const std::wstring& packagePath)
{
    return listsName(packagePath, L"INSTALLDIR");
}

// values[3] is Attributes and must be decimal text or empty; the other five are bound as text.
uint32_t InsertComponentRow(MsiHandle db, const std::vector<std::wstring>& values)
{
    return insertRow(db, QStringLiteral("Component"),
                     {QStringLiteral("Component"), QStringLiteral("ComponentId"), QStringLiteral("Directory_"),
                      QStringLiteral("Attributes"), QStringLiteral("Condition"), QStringLiteral("KeyPath")},
                     values, {QStringLiteral("Attributes")});
}

// Three positions are numeric: values[4] Display, values[5] Level and values[7] Attributes. An
// empty one is written as null, not as 0.
uint32_t InsertFeatureRow(MsiHandle db, const std::vector<std::wstring>& values)
{
    return insertRow(db, QStringLiteral("Feature"),
                     {QStringLiteral("Feature"), QStringLiteral("Feature_Parent"), QStringLiteral("Title"),
                      QStringLiteral("Description"), QStringLiteral("Display"), QStringLiteral("Level"),
                      QStringLiteral("Directory_"), QStringLiteral("Attributes")},
                     values, {QStringLiteral("Display"), QStringLiteral("Level"), QStringLiteral("Attributes")});
}

uint32_t InsertFeatureComponentsRow(MsiHandle db, const std::vector<std::wstring>& values)
{
    return insertRow(db, QStringLiteral("FeatureComponents"), {QStringLiteral("Feature_"), QStringLiteral("Component_")},
                     values);
}

// Root, values[1], is the numeric hive code as text, for example "2" for HKEY_LOCAL_MACHINE; a
// sign is accepted, so "-1" works as well.
uint32_t InsertRegistryRow(MsiHandle db, const std::vector<std::wstring>& values)
{
    return insertRow(db, QStringLiteral("Registry"),
                     {QStringLiteral("Registry"), QStringLiteral("Root"), QStringLiteral("Key"), QStringLiteral("Name"),
                      QStringLiteral("Value"), QStringLiteral("Component_")},
                     values, {QStringLiteral("Root")});
}
