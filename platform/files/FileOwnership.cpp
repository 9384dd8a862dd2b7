#include "files/FileOwnership.h"

#include <unistd.h>

bool FileOwnership::writableOnlyByRootOr(uid_t account, uid_t owner, mode_t mode)
{
    return (owner == 0 || owner == account) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool FileOwnership::writableOnlyByRootOrCaller(const struct stat& info)
{
    return writableOnlyByRootOr(::geteuid(), info.st_uid, info.st_mode);
}
