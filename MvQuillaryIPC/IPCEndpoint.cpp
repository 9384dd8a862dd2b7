/*
 * Turns a server's name into a scope, and the scope into a socket path, an access mode and the
 * accounts accepted at either end. Everything rests on scopeOf, so a listening process and a
 * connecting one reach the same path for the same name. A server calls prepareForListen first and
 * listen only on Ready, since listen neither prepares the folder nor clears a leftover socket
 * file.
 */
#include "IPCEndpoint.h"

#include "IPCSettings.h"
#include "localsockets/SocketPeer.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace {

bool isServiceName(const QString& name) {
    if (name == QLatin1String("QuillaryServiceRequestManager")) return true;
    for (const char* base : {"MvQuillaryRequestServer", "MvQuillaryEventServer", "MvQuillaryProxyEventServer"}) {
        const QLatin1String prefix(base);
        if (name == prefix) return true;
        // A suffix must begin with an underscore: "MvQuillaryEventServer_a" is a service name,
        // "MvQuillaryEventServer2" falls through to the user scope.
        if (name.startsWith(prefix) && name.size() > prefix.size() && name.at(prefix.size()) == QLatin1Char('_'))
            return true;
    }
    return false;
}

}  // namespace

SocketFolder::Scope IPCEndpoint::scopeOf(const QString& name) {
    return isServiceName(name) ? SocketFolder::Scope::Service : SocketFolder::Scope::User;
}

QString IPCEndpoint::path(const QString& name) {
    return SocketFolder::pathOf(scopeOf(name)) + QLatin1Char('/') + name;
}

IPCEndpoint::Claim IPCEndpoint::prepareForListen(const QString& name, QString* note) {
    if (SocketFolder::prepare(scopeOf(name), note) == SocketFolder::Status::Refused) return Claim::NoFolder;
    const QString socketPath = path(name);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link, even one to a socket, fails the next test
    // and is left in place.
    if (::lstat(QFile::encodeName(socketPath).constData(), &info) != 0) return Claim::Ready;
    if (!S_ISSOCK(info.st_mode)) return Claim::InUse;  // not ours to remove
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    // Blocks the caller for up to a second.
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return Claim::InUse;
    }
    // Only a refused connection proves the file is left over; a busy server
    // that is slow to accept keeps its name.
    if (probe.error() != QLocalSocket::ConnectionRefusedError && probe.error() != QLocalSocket::ServerNotFoundError)
        return Claim::InUse;
    return QLocalServer::removeServer(socketPath) ? Claim::Ready : Claim::InUse;
}

bool IPCEndpoint::listen(QLocalServer& server, const QString& name) {
    // Must come before listen, because the options are applied when the socket is created.
    server.setSocketOptions(scopeOf(name) == SocketFolder::Scope::Service ? QLocalServer::WorldAccessOption
                                                                           : QLocalServer::UserAccessOption);
    return server.listen(path(name));
}

bool IPCEndpoint::isTrustedServer(const QString& name, qint64 uid) {
    // Stops a negative uid from matching an equally negative serviceAccountUid() below.
    if (uid < 0) return false;
    if (SocketPeer::isPrivileged(uid)) return true;
    return scopeOf(name) == SocketFolder::Scope::Service && uid == IPCSettings::serviceAccountUid();
}

bool IPCEndpoint::isAllowedClient(const QString& name, qint64 uid) {
    return scopeOf(name) == SocketFolder::Scope::Service || SocketPeer::isPrivileged(uid);
}
