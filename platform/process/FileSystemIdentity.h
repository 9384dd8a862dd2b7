#pragma once

#include "process/UserAccount.h"

#include <sys/types.h>

#include <vector>

// Makes the calling thread act on files as another account (the Linux form of
// impersonating a user): the thread's filesystem uid and gid (setfsuid and
// setfsgid, which are per thread) and its supplementary groups (the raw
// per-thread setgroups call). Only root can take another account's identity.
// An object belongs to the thread that called assume and must be reverted
// (or destroyed) on that thread. Threads started meanwhile by that thread
// inherit the assumed identity. Not copyable.
class FileSystemIdentity {
public:
    FileSystemIdentity() = default;
    ~FileSystemIdentity();  // reverts when still assumed
    FileSystemIdentity(const FileSystemIdentity&) = delete;
    FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;

    // Takes the account's identity for this thread. The caller's own account
    // needs no change (true). Another account needs root: false with EPERM.
    // On failure the thread's identity is unchanged and error holds the errno.
    bool assume(const UserAccount& account, int& error);
    // Returns the thread to the identity it had before assume; true when
    // nothing was assumed.
    bool revert(int& error);
    bool isAssumed() const { return m_assumed; }

    // The filesystem uid the calling thread acts as.
    static uid_t currentFsUid();

private:
    bool m_assumed = false;
    bool m_changed = false;  // false when the account was the caller's own
    uid_t m_savedUid = 0;
    gid_t m_savedGid = 0;
    std::vector<gid_t> m_savedGroups;
};
