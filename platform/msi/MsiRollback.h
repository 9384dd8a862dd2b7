#pragma once

#include "files/DirectoryHandle.h"
#include "registry/RegistryValue.h"

#include <QList>
#include <QString>

// What an install or removal changed that was there before it, kept so a
// cancel or failure can put the machine back as it was: the old files it
// replaced or removed (kept in the transaction's private staging folder:
// a hard link there, or a copy across file systems) and the old registry
// values it overwrote or deleted. restore() puts them back, newest first;
// what the transaction added is for its caller to take away before.
class MsiRollback {
public:
    explicit MsiRollback(const DirectoryHandle& staging) : m_staging(staging) {}

    // Keeps the entry name of folder when there is one (a file, or a link
    // as a link, never what it points to). False when it exists and cannot
    // be kept, or is a folder (the change must not go on).
    bool keepFile(const DirectoryHandle& folder, const QString& name);
    // Keeps the value (hive "HKLM"/"HKCU", view "32"/"64") or that it was missing.
    void keepValue(const QString& hive, const QString& view, const QString& key, const QString& name);
    // Puts back every kept file and value; the names of those it could not.
    QStringList restore();

private:
    struct File {
        QString folder, name, kept;
    };
    struct Value {
        QString hive, view, key, name;
        bool existed = false;
        RegistryValue value;
    };
    const DirectoryHandle& m_staging;
    QList<File> m_files;
    QList<Value> m_values;
};
