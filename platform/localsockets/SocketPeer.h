#pragma once

#include <QtGlobal>

#include <sys/types.h>

// The identity of the process at the other end of a connected local socket,
// as the kernel reports it (SO_PEERCRED, which works on both ends): it cannot
// be claimed by the peer. For a server it is the client's identity at connect
// time; for a client, the server's at listen time.
class SocketPeer {
public:
    // The peer's user id of the socket descriptor; -1 when unknown.
    static qint64 uidOf(qintptr socketDescriptor);
    // The peer's process id of the socket descriptor; -1 when unknown.
    static qint64 pidOf(qintptr socketDescriptor);
    // True for root and the calling process's own account: accounts that are
    // always served and always trusted as servers.
    static bool isPrivileged(qint64 uid);
    // True when the peer of the connected socket descriptor has closed it or
    // shut down its sending side (looked at without reading or waiting).
    static bool hasHungUp(qintptr socketDescriptor);
};
