#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

// The running processes that use given files: hold them open, map them or
// run them (the Linux counterpart of the programs a file is "in use" by).
// Read from /proc; processes this account may not look into are not seen.
//
// The scan never waits on a file system: what a descriptor has open, and
// the program a process runs, are compared by the attributes the kernel
// holds (statx, AT_STATX_DONT_SYNC), and one on a file system that can leave
// a question unanswered (mayWait: a network file system, or FUSE, whose
// server may hang) is passed over without asking anything of it, unless one
// of the files lies on that same file system. Mappings are read from
// /proc/<pid>/maps, which asks no file system.
class FileUsers {
public:
    // A file as the file system knows it, whatever its names.
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
    };
    struct User {
        pid_t pid = 0;
        QString name;  // the process's command name, without ':' (they become '_')
    };

    // The file at path without following a link in its last step; false
    // when it is missing or not a regular file.
    static bool idOf(const QString& path, FileId& id);

    // The processes other than this one that use one of files, in the order
    // /proc lists them, each once. At most maxProcesses processes are looked
    // at, each with at most 65536 descriptors and 8 MiB of mappings; the
    // mount table of each mount namespace met is read once, at most 16 MiB
    // (64 MiB for all of them; past that a descriptor's mount is not known
    // and it is compared as one on a file system that answers).
    static std::vector<User> of(const std::vector<FileId>& files, size_t maxProcesses = 65536);

    // True for a file system type (as /proc/<pid>/mountinfo names it) whose
    // answers may never come: network file systems ("nfs", "nfs4", "cifs",
    // "smb3", "9p", "ceph", ...) and FUSE ("fuse", "fuseblk", "fuse.<name>").
    static bool mayWait(const QString& fsType);
};
