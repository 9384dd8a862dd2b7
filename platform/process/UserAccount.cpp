#include "process/UserAccount.h"

#include <QHash>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char kUserPath[] = "/usr/local/bin:/usr/bin:/bin";
const char kRootPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// getpwuid_r, growing the buffer on ERANGE; 0 or the errno.
int passwdOf(uid_t uid, passwd& entry, std::vector<char>& buffer) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd* result = nullptr;
        const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
        if (rc == 0) return result ? 0 : ENOENT;
        if (rc != ERANGE) return rc;
        buffer.resize(buffer.size() * 2);
    }
    return ERANGE;
}

// The groups initgroups would give the user (primary group included).
std::vector<gid_t> groupsOf(const char* name, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    for (int attempt = 0; attempt < 8; ++attempt) {
        int n = count;
        if (getgrouplist(name, gid, groups.data(), &n) >= 0) {
            groups.resize(static_cast<size_t>(n));
            return groups;
        }
        count = n > count ? n : count * 2;
        groups.resize(static_cast<size_t>(count));
    }
    return {gid};
}

}  // namespace

bool UserAccount::lookup(uid_t uid, UserAccount& account, int& error) {
    if (uid == static_cast<uid_t>(-1)) {  // the "no id" value belongs to no account
        error = ENOENT;
        return false;
    }
    passwd entry{};
    std::vector<char> buffer;
    error = passwdOf(uid, entry, buffer);
    if (error != 0) return false;
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    account.name = QString::fromLocal8Bit(entry.pw_name ? entry.pw_name : "");
    account.home = QString::fromLocal8Bit(entry.pw_dir ? entry.pw_dir : "");
    account.shell = QString::fromLocal8Bit(entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh");
    account.groups = groupsOf(entry.pw_name, entry.pw_gid);
    return true;
}

QByteArrayList UserAccount::environment() const {
    const QByteArrayList base{
        "HOME=" + home.toUtf8(),
        "USER=" + name.toUtf8(),
        "LOGNAME=" + name.toUtf8(),
        "SHELL=" + shell.toUtf8(),
        QByteArray("PATH=") + (uid == 0 ? kRootPath : kUserPath),
        "XDG_RUNTIME_DIR=/run/user/" + QByteArray::number(uid),
    };
    QByteArrayList session;
    session.reserve(sessionEnvironment.size());
    for (const QString& entry : sessionEnvironment) session << entry.toUtf8();
    return mergedEnvironment(base, session);
}

QByteArrayList UserAccount::mergedEnvironment(const QByteArrayList& base, const QByteArrayList& overrides) {
    auto nameOf = [](const QByteArray& entry) {
        const qsizetype eq = entry.indexOf('=');
        return eq < 0 ? entry : entry.left(eq);
    };
    QByteArrayList merged;
    QHash<QByteArray, qsizetype> at;  // a name's place in merged
    for (const QByteArrayList* list : {&base, &overrides}) {
        for (const QByteArray& entry : *list) {
            const QByteArray name = nameOf(entry);
            const auto found = at.constFind(name);
            if (found != at.constEnd()) {
                merged[*found] = entry;
            } else {
                at.insert(name, merged.size());
                merged << entry;
            }
        }
    }
    return merged;
}
