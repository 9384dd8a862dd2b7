#include "process/FileSystemIdentity.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// setgroups for the calling thread only (glibc's setgroups changes every thread).
int threadSetGroups(const std::vector<gid_t>& groups) {
    return static_cast<int>(syscall(SYS_setgroups, groups.size(), groups.data()));
}

// setfsuid/setfsgid report no error: a change took effect when asking again
// (with the invalid id -1, which changes nothing) returns the id set.
bool setFsUid(uid_t uid) {
    setfsuid(uid);
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool setFsGid(gid_t gid) {
    setfsgid(gid);
    return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

}  // namespace

FileSystemIdentity::~FileSystemIdentity() {
    int ignored = 0;
    revert(ignored);
}

uid_t FileSystemIdentity::currentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

bool FileSystemIdentity::assume(const UserAccount& account, int& error) {
    error = 0;
    if (m_assumed) revert(error);
    const uid_t current = currentFsUid();
    if (account.uid == current) {
        m_assumed = true;
        m_changed = false;
        return true;
    }
    if (geteuid() != 0) {
        error = EPERM;
        return false;
    }
    m_savedUid = current;
    m_savedGid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    const int count = getgroups(0, nullptr);
    m_savedGroups.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
    if (count > 0 && getgroups(count, m_savedGroups.data()) < 0) {
        error = errno;
        return false;
    }
    const std::vector<gid_t> groups = account.groups.empty() ? std::vector<gid_t>{account.gid} : account.groups;
    if (threadSetGroups(groups) != 0) {
        error = errno;
        return false;
    }
    // Group before user: once the fsuid is not root the thread may lose the
    // right to change its fsgid.
    if (!setFsGid(account.gid) || !setFsUid(account.uid)) {
        error = EPERM;
        setFsUid(m_savedUid);
        setFsGid(m_savedGid);
        threadSetGroups(m_savedGroups);
        return false;
    }
    m_assumed = true;
    m_changed = true;
    return true;
}

bool FileSystemIdentity::revert(int& error) {
    error = 0;
    if (!m_assumed) return true;
    m_assumed = false;
    if (!m_changed) return true;
    bool ok = setFsUid(m_savedUid);
    ok = setFsGid(m_savedGid) && ok;
    if (threadSetGroups(m_savedGroups) != 0) ok = false;
    if (!ok) error = errno ? errno : EPERM;
    return ok;
}
