#pragma once

#include "registry/RegistryTree.h"

#include <QString>

#include <functional>

// The file of one hive: read whole for every look-up (writers replace it
// atomically, so a reader sees the old or the new tree), changed only under
// an exclusive lock on "<file>.lock" shared by all processes, so concurrent
// read-modify-writes never lose each other's changes.
class RegistryHiveFile {
public:
    enum class LoadResult { Ok, Missing, Damaged, Unreadable };

    explicit RegistryHiveFile(const QString& path) : m_path(path) {}
    QString path() const { return m_path; }

    // Reads the tree. A missing (or empty) file is an empty tree (Missing);
    // a file that does not parse as a hive gives Damaged with *error saying
    // what is wrong; one that cannot be read Unreadable.
    LoadResult load(RegistryTree& tree, QString* error) const;

    // Runs change on the current tree under the lock and writes the result
    // back when change returns true. A damaged file is first moved aside to
    // "<file>.corrupt" (or "<file>.corrupt.<n>" when that exists) and the
    // change starts from an empty tree; *notice then says so. False with
    // *error when the file cannot be locked, read or written (nothing changes).
    bool update(const std::function<bool(RegistryTree&)>& change, QString* error, QString* notice);

private:
    bool moveAside(QString* movedTo, QString* error) const;
    QString m_path;
};
