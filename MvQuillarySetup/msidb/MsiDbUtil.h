#pragma once

#include "msi/MsiTypes.h"

#include <string>
#include <vector>

// Free functions over installer databases. Every value is bound as a
// parameter and every table name checked against the database, so a value
// with a quote is read or written as it is.

// The Value of the row of table whose Property is name; false when the table
// has no Property and Value columns, there is no such row or a step fails.
bool GetTableValue(MsiHandle db, const std::wstring& table, const std::wstring& name, std::wstring& value);
// A row of the Property table; empty when absent.
std::wstring GetDatabaseProperty(MsiHandle db, const std::wstring& name);
bool GetDatabasePropertyValue(MsiHandle db, const std::wstring& name, std::wstring& value);
// As GetDatabasePropertyValue into a caller buffer of size characters; false
// when the value (with its NUL) does not fit.
bool GetDatabasePropertyBuffer(MsiHandle db, const std::wstring& name, wchar_t* buffer, unsigned size);
// A property of the package file, opened read-only for the call.
std::wstring GetPackageProperty(const std::wstring& packagePath, const std::wstring& name);
// Sets a Property row in one step: the row is updated when it exists and
// inserted when not, so a failed write leaves the old value in place.
bool SetDatabaseProperty(MsiHandle db, const std::wstring& name, const std::wstring& value);
// Key and Component_ of the Registry row named "UninstallString".
bool GetUninstallRegistryKey(MsiHandle db, std::wstring& key, std::wstring& component);
// The name the product operations use for GetUninstallRegistryKey.
inline bool ReadUninstallStringRow(MsiHandle db, std::wstring& key, std::wstring& component)
{
    return GetUninstallRegistryKey(db, key, component);
}
// The product codes a patch applies to (its summary template, property 7).
bool GetPatchTargets(const std::wstring& patchPath, std::wstring& targets);
// Whether MLVN_GLOBAL_PROP_LIST of the package lists CONTENTPATH / INSTALLDIR.
bool HasGlobalContentPath(const std::wstring& packagePath);
bool HasGlobalInstallDir(const std::wstring& packagePath);

// Row inserts with one value for each column of the table's fixed column
// list (texts; an integer column takes the decimal text): Component
// (Component, ComponentId, Directory_, Attributes, Condition, KeyPath),
// Feature (Feature, Feature_Parent, Title, Description, Display, Level,
// Directory_, Attributes), FeatureComponents (Feature_, Component_),
// Registry (Registry, Root, Key, Name, Value, Component_). 0 or a Windows
// Installer error code (87 for a wrong number of values).
uint32_t InsertComponentRow(MsiHandle db, const std::vector<std::wstring>& values);
uint32_t InsertFeatureRow(MsiHandle db, const std::vector<std::wstring>& values);
uint32_t InsertFeatureComponentsRow(MsiHandle db, const std::vector<std::wstring>& values);
uint32_t InsertRegistryRow(MsiHandle db, const std::vector<std::wstring>& values);
