#include "localsockets/SocketPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool peerCredentials(qintptr descriptor, ucred& credentials) {
    if (descriptor < 0) return false;
    socklen_t length = sizeof(credentials);
    return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof(credentials);
}

}  // namespace

qint64 SocketPeer::uidOf(qintptr socketDescriptor) {
    ucred credentials{};
    return peerCredentials(socketDescriptor, credentials) ? static_cast<qint64>(credentials.uid) : -1;
}

qint64 SocketPeer::pidOf(qintptr socketDescriptor) {
    ucred credentials{};
    return peerCredentials(socketDescriptor, credentials) && credentials.pid > 0 ? static_cast<qint64>(credentials.pid)
                                                                                : -1;
}

bool SocketPeer::isPrivileged(qint64 uid) { return uid == 0 || uid == static_cast<qint64>(::geteuid()); }

bool SocketPeer::hasHungUp(qintptr socketDescriptor) {
    if (socketDescriptor < 0) return false;
    pollfd p{static_cast<int>(socketDescriptor), POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
