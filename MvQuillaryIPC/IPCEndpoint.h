#pragma once

#include <QString>

class QLocalServer;

// Where the local server of a name lives: a socket file of that name in the
// run folder, which every local user may reach.
class IPCEndpoint {
public:
    enum class Claim { Ready, NoFolder, InUse };

    // <run folder>/<name>.
    static QString path(const QString& name);
    // Makes the name ready to listen on: creates the run folder when missing
    // (reachable by every user) and removes a socket file left by a server
    // that is gone. InUse when a live server already answers on the name.
    static Claim prepareForListen(const QString& name);
    // Listens on name with socket access for every local user; false on failure.
    static bool listen(QLocalServer& server, const QString& name);
};
