#include "users/UserInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace {

// Buffer size for the reentrant password-database calls.
size_t passwdBufferSize() {
    // sysconf returns -1 when the system names no size; 16384 is then the start.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggested > 0 ? static_cast<size_t>(suggested) : 16384;
}

// Runs getpwuid_r / getpwnam_r, growing the buffer on ERANGE.
template <typename Lookup>
bool lookupPasswd(Lookup lookup, passwd& entry, std::vector<char>& buffer) {
    // The strings of entry point into buffer, so the caller must keep buffer alive and unchanged
    // while it uses them.
    buffer.resize(passwdBufferSize());
    // Eight attempts bound the growth: starting at 1024 bytes, the last one runs with 131072.
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd* result = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
        // Success with a null result means that there is no such account.
        if (rc == 0) return result != nullptr;
        if (rc != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    return false;
}

bool entryOf(uid_t uid, passwd& entry, std::vector<char>& buffer) {
    return lookupPasswd([uid](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); }, entry,
                        buffer);
}

}  // namespace

// The effective user, so a set-uid program gets the account whose rights it runs with.
uid_t UserInfo::currentUid() { return geteuid(); }

QString UserInfo::currentUserName() { return userNameOf(currentUid()); }

QString UserInfo::samCompatibleName() {
    const QString user = currentUserName();
    const QString domain = domainName();
    if (user.isEmpty() || domain.isEmpty()) return QString();
    return domain + QLatin1Char('\\') + user;
}

QString UserInfo::userKeyOf(uid_t uid) {
    const QString name = userNameOf(uid);
    if (name.isEmpty()) return QString();
    return domainName() + QLatin1Char('-') + name;
}

bool UserInfo::uidOfUserKey(const QString& userKey, uid_t& uid) {
    // Comparing with the whole prefix, not splitting at a hyphen, lets host names contain hyphens:
    // on host "PC-7", the key "PC-7-jdoe" has the prefix "PC-7-" and leaves "jdoe".
    const QString prefix = domainName() + QLatin1Char('-');
    if (!userKey.startsWith(prefix, Qt::CaseInsensitive) || userKey.size() == prefix.size()) return false;
    return uidOf(userKey.mid(prefix.size()), uid);
}

QString UserInfo::domainName() {
    // The zeroed array and the size less one keep a terminator in place even if the name is cut
    // off.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return QString();
    const QString host = QString::fromLocal8Bit(name);
    // "pc7.lan" gives "pc7"; a name without a dot stays whole.
    return host.section(QLatin1Char('.'), 0, 0);
}

QString UserInfo::userNameOf(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    if (!entryOf(uid, entry, buffer) || !entry.pw_name) return QString();
    // Copies the name out before buffer goes away.
    return QString::fromLocal8Bit(entry.pw_name);
}

QString UserInfo::homeOf(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    if (!entryOf(uid, entry, buffer) || !entry.pw_dir) return QString();
    return QString::fromLocal8Bit(entry.pw_dir);
}

bool UserInfo::uidOf(const QString& userName, uid_t& uid) {
    if (userName.isEmpty()) return false;
    const QByteArray name = userName.toLocal8Bit();
    passwd entry{};
    std::vector<char> buffer;
    const bool found = lookupPasswd(
        [&name](passwd* e, char* b, size_t n, passwd** r) { return getpwnam_r(name.constData(), e, b, n, r); }, entry,
        buffer);
    if (!found) return false;
    // Written on success alone; after a failure the caller's value is unchanged.
    uid = entry.pw_uid;
    return true;
}

bool UserInfo::isRoot() { return geteuid() == 0; }

bool UserInfo::primaryGroupOf(uid_t uid, gid_t& gid) {
    passwd entry{};
    std::vector<char> buffer;
    if (!entryOf(uid, entry, buffer)) return false;
    gid = entry.pw_gid;
    return true;
}
