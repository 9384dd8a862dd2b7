#pragma once

#include <sys/types.h>

// Which owners of an existing named mutex a caller accepts. The owner of a
// mutex is the account whose process created the mutex object (the owner of
// its file). Root is always trusted: it can change any of these files anyway.
class MutexTrust {
public:
    // Any owner: the mutex coordinates processes of every user.
    static MutexTrust anyOwner();
    // Root and the given account.
    static MutexTrust owner(uid_t uid);
    // Root and the calling process's effective account: for a process running
    // as root, only root.
    static MutexTrust callerAndRoot();

    bool trusts(uid_t uid) const;
    bool isAnyOwner() const { return m_any; }

private:
    MutexTrust(bool any, uid_t uid) : m_any(any), m_uid(uid) {}

    bool m_any;
    uid_t m_uid;
};
