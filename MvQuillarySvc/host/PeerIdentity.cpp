/*
 * Reads the peer ids the servers put into a message and decides from them what the sender may do.
 * Both permission checks first let messages without peer data pass, then need a readable uid, and
 * only then compare accounts. A uid that cannot be read therefore ends in refusal.
 */
#include "PeerIdentity.h"

#include "MvQuillarySvcUtil.h"
#include "users/UserInfo.h"

#include <unistd.h>

const QString PeerIdentity::kPeerUidKey = QStringLiteral("_PEERUID");
const QString PeerIdentity::kPeerPidKey = QStringLiteral("_PEERPID");

namespace {

// A non-negative integer stored under key; false for anything else.
bool idOf(const QVariantMap& message, const QString& key, qint64& id) {
    const auto it = message.constFind(key);
    if (it == message.constEnd()) return false;
    bool ok = false;
    const qint64 value = it->toLongLong(&ok);
    if (!ok || value < 0) return false;
    id = value;
    return true;
}

}  // namespace

bool PeerIdentity::uidOf(const QVariantMap& message, uid_t& uid) {
    qint64 id = 0;
    // The highest uid accepted is one below uid_t's maximum, because (uid_t)-1 is the system's "no
    // id" value.
    if (!idOf(message, kPeerUidKey, id) || id > static_cast<qint64>(static_cast<uid_t>(-1) - 1)) return false;
    uid = static_cast<uid_t>(id);
    return true;
}

bool PeerIdentity::pidOf(const QVariantMap& message, pid_t& pid) {
    qint64 id = 0;
    // Zero is no process of its own, and the upper bound keeps the cast from turning negative.
    if (!idOf(message, kPeerPidKey, id) || id == 0 || id > 0x7fffffff) return false;
    pid = static_cast<pid_t>(id);
    return true;
}

bool PeerIdentity::hasPeer(const QVariantMap& message) {
    // One key is enough, so a message with only a pid still counts as a client's.
    return message.contains(kPeerUidKey) || message.contains(kPeerPidKey);
}

QString PeerIdentity::userIdOfUid(uid_t uid) { return UserInfo::userKeyOf(uid); }

bool PeerIdentity::mayActFor(const QVariantMap& message, const QString& userId) {
    if (!hasPeer(message)) return true;
    uid_t uid = 0;
    if (!uidOf(message, uid)) return false;  // peer data present but unreadable: trust nothing
    if (uid == 0) return true;
    const QString own = userIdOfUid(uid);
    // An account without a known user id acts for nobody, even when userId is empty too.
    return !own.isEmpty() && MvQuillarySvcUtil::sameUserId(own, userId);
}

bool PeerIdentity::isPrivileged(const QVariantMap& message) {
    if (!hasPeer(message)) return true;
    uid_t uid = 0;
    if (!uidOf(message, uid)) return false;
    return uid == 0 || uid == ::geteuid();
}
