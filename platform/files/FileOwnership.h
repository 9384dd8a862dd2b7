#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Who besides root may change a file or folder, read from its status (take
// it from the open descriptor with fstat, never from the path again).
// Access control lists are not looked at.
class FileOwnership {
public:
    // True when no account but root and account can write it: owned by one
    // of them, and neither its group nor others may write it.
    static bool writableOnlyByRootOr(uid_t account, uid_t owner, mode_t mode);
    // The same for the calling process's effective account.
    static bool writableOnlyByRootOrCaller(const struct stat& info);
};
