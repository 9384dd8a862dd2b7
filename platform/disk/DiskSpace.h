#pragma once

#include <QString>
#include <QtGlobal>

// Free space of the file system that holds a path.
class DiskSpace {
public:
    // The bytes available to the calling (unprivileged) account on the file
    // system of path, asked of the nearest existing folder at or above path
    // (the path itself need not exist yet; a relative path is taken from the
    // current folder). True with out set on success; false when the path is
    // empty or the query fails, out then 0. A failure never counts as space.
    static bool freeBytes(const QString& path, quint64& out);
};
