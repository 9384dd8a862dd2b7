#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// One entry of a folder walk, handed to the walker's callback. Symbolic
// links are reported as links (type from lstat), never followed.
struct WalkEntry {
    std::string path;          // the walk's base joined with name
    std::string name;          // the entry's name in its folder
    bool matched = false;      // the name passes the walker's filter
    bool hasFindData = false;  // false on a folder's second visit, after its content
    mode_t mode = 0;           // type and permission bits, as lstat gives them
    // The folder that holds the entry, open while the callback runs: work on
    // the entry through it (openat, unlinkat with name), never by path.
    int folderFd = -1;

    // Filled only when the walk was started on a single file.
    bool hasFileInfo = false;
    std::int64_t size = 0;
    std::int64_t creationTime = 0;  // the status-change time: Linux need not keep a creation time
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;

    bool isFolder() const;
    bool isRegularFile() const;
};
