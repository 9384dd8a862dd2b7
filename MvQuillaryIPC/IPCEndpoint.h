#pragma once

#include "localsockets/SocketFolder.h"

#include <QString>

class QLocalServer;
class QLocalSocket;

// Where the local server of a name lives and who may serve it. The service's
// names ("QuillaryServiceRequestManager", "MvQuillaryRequestServer",
// "MvQuillaryEventServer", "MvQuillaryProxyEventServer", the last three also
// with a deployment suffix "_...") live in the run folder, which only root or
// the service's account may write, and are open to every local user. Every
// other name is served by a user's own processes and lives in that user's
// private folder (KnownFolders::userRunFolder), where only that user (and
// root) can connect.
class IPCEndpoint {
public:
    enum class Claim { Ready, NoFolder, InUse };

    static SocketFolder::Scope scopeOf(const QString& name);
    // <folder of the name's scope>/<name>.
    static QString path(const QString& name);
    // Makes the name ready to listen on: prepares the folder of its scope
    // (SocketFolder::prepare; note tells of a folder that was replaced or
    // refused) and removes a socket file left there by a server that is gone
    // (only a socket, never another kind of file). InUse when a live server
    // already answers on the name or a file that is not a socket holds it.
    static Claim prepareForListen(const QString& name, QString* note = nullptr);
    // Listens on name: sockets of the service's names are open to every local
    // user, the others to their owner only. False on failure.
    static bool listen(QLocalServer& server, const QString& name);
    // True when a peer of uid may be a server of name for this process: root,
    // this process's own account and, for the service's names, the service's
    // account.
    static bool isTrustedServer(const QString& name, qint64 uid);
    // True when a client of uid may connect to this process's server of name:
    // anyone for the service's names, else root and this process's account.
    static bool isAllowedClient(const QString& name, qint64 uid);
};
