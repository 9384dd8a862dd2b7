#include "IPCEndpoint.h"

#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace {

bool isSocketFile(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

QString IPCEndpoint::path(const QString& name) { return KnownFolders::runFolder() + QLatin1Char('/') + name; }

IPCEndpoint::Claim IPCEndpoint::prepareForListen(const QString& name) {
    const QString folder = KnownFolders::runFolder();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) return Claim::NoFolder;
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    const QString socketPath = path(name);
    if (!isSocketFile(socketPath)) return Claim::Ready;
    QLocalSocket probe;
    probe.connectToServer(socketPath);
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
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    return server.listen(path(name));
}
