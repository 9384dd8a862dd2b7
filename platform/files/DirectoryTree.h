#pragma once

#include "files/DirectoryHandle.h"

#include <QString>

// Removes a folder and everything below it through descriptors held from
// the top down (openat, fstatat without following links, unlinkat), never
// by path: a link found in the tree, also one swapped in for a folder while
// the removal runs, is removed as a link and what it points to is left
// alone. A mount point or a folder deeper than the depth limit is not
// entered and stays, with the folders above it.
class DirectoryTree {
public:
    // Folder levels entered at most below the folder removed.
    static constexpr int kDefaultMaxDepth = 64;

    // Removes the entry name of parent: a file or link is unlinked, a folder
    // is emptied and removed. True when nothing is left under that name
    // (also when there was nothing); error is the first errno met.
    static bool removeEntry(const DirectoryHandle& parent, const QString& name, int& error,
                            int maxDepth = kDefaultMaxDepth);
    // Removes everything inside folder, which itself stays. True when it is
    // empty afterwards.
    static bool removeContents(const DirectoryHandle& folder, int& error, int maxDepth = kDefaultMaxDepth);
    // Removes what the absolute path names as removeEntry does, its parent
    // opened as DirectoryHandle::openStepwise opens it: a link in the last
    // step is removed as a link, never followed. True when nothing is left
    // there (also when the parent is missing).
    static bool removePath(const QString& path, int& error, int maxDepth = kDefaultMaxDepth);
};
