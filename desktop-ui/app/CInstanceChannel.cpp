#include "CInstanceChannel.h"

#include "localsockets/SocketFolder.h"

#include <QLocalSocket>

namespace {
// A word longer than this is no word of ours.
constexpr qint64 MaxWordBytes = 64;
}

CInstanceChannel::CInstanceChannel(const QString& instanceKey, QObject* parent)
    : QObject(parent), m_key(instanceKey) {
    connect(&m_server, &QLocalServer::newConnection, this, &CInstanceChannel::onConnection);
}

QString CInstanceChannel::socketPath() const {
    return SocketFolder::pathOf(SocketFolder::Scope::User) + QLatin1Char('/') + m_key;
}

bool CInstanceChannel::handOver(const QString& word, int waitMs) {
    if (!SocketFolder::isTrusted(SocketFolder::Scope::User))
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(word.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(waitMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(waitMs))
            return false;
    }
    return socket.readLine().trimmed() == "0";
}

bool CInstanceChannel::listen() {
    if (SocketFolder::prepare(SocketFolder::Scope::User) == SocketFolder::Status::Refused)
        return false;
    // No instance answered there, so a socket file left by one that died is stale.
    QLocalServer::removeServer(socketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(socketPath());
}

void CInstanceChannel::onConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxWordBytes)
                    socket->abort();
                return;
            }
            const QString word = QString::fromUtf8(socket->readLine(MaxWordBytes).trimmed());
            emit received(word);
            socket->write("0\n");
            socket->disconnectFromServer();
        });
    }
}
