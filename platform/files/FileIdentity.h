#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// What tells one state of a file from another for a cache of what was read
// from it: device, inode, size and the times of its last change of content
// and of its entry. Two equal identities stand for the same file, unchanged
// (as far as the file system's time stamps tell).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified {};
    timespec changed {};

    // The identity of the file stat (or fstat) described.
    static FileIdentity of(const struct stat& info)
    {
        FileIdentity id;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.size = info.st_size;
        id.modified = info.st_mtim;
        id.changed = info.st_ctim;
        return id;
    }
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
