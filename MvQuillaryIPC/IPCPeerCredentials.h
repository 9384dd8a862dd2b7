#pragma once

#include <QtGlobal>

// The identity of the process at the other end of a connected local socket,
// as the kernel reports it (SO_PEERCRED): it cannot be claimed by the peer.
class IPCPeerCredentials {
public:
    // The peer's user id of the socket descriptor; -1 when unknown.
    static qint64 uidOf(qintptr socketDescriptor);
    // The peer's process id of the socket descriptor; -1 when unknown.
    static qint64 pidOf(qintptr socketDescriptor);
};
