#pragma once

#include "files/DirectoryHandle.h"

#include <QString>

#include <sys/types.h>

// Opening a folder by its absolute path, making what is missing of it, one
// step at a time as DirectoryHandle::openStepwise opens (a link is followed
// only before the last step and only when root owns it): the deepest
// existing step is opened, each missing one below it is made (mkdirat,
// with mode as the umask leaves it) and opened relative to the one before,
// never through a link.
class FolderPath {
public:
    // The folder at path; invalid with an errno in error on failure (EINVAL
    // for a relative path or one with "." or ".." steps).
    static DirectoryHandle openOrMake(const QString& path, mode_t mode, int& error);
};
