#pragma once

#include <QString>
#include <QVariantMap>

#include <sys/types.h>

// Who really sent a message: the local servers record each connection's peer
// uid and pid as the kernel reports them, and hand them to the service inside
// the message (under keys a client cannot set). These helpers read them and
// check the identities a message claims against them.
class PeerIdentity {
public:
    // The peer's uid / pid recorded by the server; false when the message
    // carries none (a message the service built itself).
    static bool uidOf(const QVariantMap& message, uid_t& uid);
    static bool pidOf(const QVariantMap& message, pid_t& pid);
    // The user id ("DOMAIN-user") of an account; empty when unknown.
    static QString userIdOfUid(uid_t uid);
    // True when the message's peer may act for userId: root may act for any
    // user; another peer only for its own account (the domain compared ignoring case, the login
    // name exactly).
    // A message without peer data (built by the service itself) may act.
    static bool mayActFor(const QVariantMap& message, const QString& userId);
    // True when the peer is root or the service's own account; a message
    // without peer data (built by the service itself) is privileged.
    static bool isPrivileged(const QVariantMap& message);
    // True when the message carries the server's peer data.
    static bool hasPeer(const QVariantMap& message);

    // The keys the local servers put the peer's uid and pid under (the
    // servers remove any value a client sent under them).
    static const QString kPeerUidKey;  // "_PEERUID"
    static const QString kPeerPidKey;  // "_PEERPID"
};
