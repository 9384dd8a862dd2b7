#include "MvQuillarySvcProxyIPCMgr.h"

#include "IPCEndpoint.h"
#include "IPCLog.h"
#include "IPCMessageCodec.h"
#include "localsockets/SocketPeer.h"
#include "IPCSettings.h"
#include "IPCWireObjects.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

const QString MvQuillarySvcProxyIPCMgr::kServerName = QStringLiteral("MvQuillaryProxyEventServer");

namespace {

const QString kMessageKey = QStringLiteral("_MESSAGE");

// An answer of the service: it echoes the message (`_MESSAGE`) or reports a
// status; an empty object is an answer too. Anything else is a notification.
bool isAnswer(const QVariantMap& object) {
    return object.isEmpty() || object.contains(kMessageKey) || object.contains(QStringLiteral("Status"));
}

}  // namespace

MvQuillarySvcProxyIPCMgr::MvQuillarySvcProxyIPCMgr(const QString& servicePid, bool verbose, QObject* parent)
    : QObject(parent), m_servicePid(servicePid), m_verbose(verbose) {}

MvQuillarySvcProxyIPCMgr::~MvQuillarySvcProxyIPCMgr() {
    if (!m_socket) return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void MvQuillarySvcProxyIPCMgr::setConnectTiming(int attemptMs, int retryMs) {
    m_attemptMs = attemptMs;
    m_retryMs = retryMs;
}

bool MvQuillarySvcProxyIPCMgr::isConnected() const {
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void MvQuillarySvcProxyIPCMgr::connectToServer() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    // Nothing of an earlier connection carries over to this one.
    m_reader = std::make_unique<IPCWireObjects>();
    m_unanswered = 0;
    m_answered = false;
    m_lastReply.clear();
    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::connected, this, &MvQuillarySvcProxyIPCMgr::onServerConnected, Qt::UniqueConnection);
    connect(m_socket, &QLocalSocket::disconnected, this, &MvQuillarySvcProxyIPCMgr::onServerDisconnected,
            Qt::UniqueConnection);
    connect(m_socket, &QLocalSocket::readyRead, this, &MvQuillarySvcProxyIPCMgr::onServerReadyRead, Qt::UniqueConnection);
    m_socket->connectToServer(IPCEndpoint::path(kServerName), QIODevice::ReadWrite);
    m_socket->waitForConnected(m_attemptMs);
    // Not connected now: no server yet, or one that was refused.
    if (m_socket->state() == QLocalSocket::UnconnectedState && !m_acting)
        QTimer::singleShot(m_retryMs, this, &MvQuillarySvcProxyIPCMgr::connectToServer);
}

bool MvQuillarySvcProxyIPCMgr::serverIsTrusted() const {
    const qint64 uid = SocketPeer::uidOf(m_socket->socketDescriptor());
    return SocketPeer::isPrivileged(uid);
}

void MvQuillarySvcProxyIPCMgr::onServerConnected() {
    QYLOG(TRACE, QStringLiteral("MvQuillarySvcProxyIPCMgr::onServerConnected"));
    if (!serverIsTrusted()) {
        // Another account's server under the service's name: never speak to it.
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::onServerConnected: the server's account (uid %1) is "
                                    "neither root nor this user's; trying again later")
                         .arg(SocketPeer::uidOf(m_socket->socketDescriptor())));
        m_socket->disconnect(this);
        m_socket->abort();
        return;
    }
    m_acting = true;
    emit serviceConnected();
}

void MvQuillarySvcProxyIPCMgr::onServerDisconnected() {
    QYLOG(TRACE, QStringLiteral("MvQuillarySvcProxyIPCMgr::onServerDisconnected"));
    emit serviceInterrupted();
}

void MvQuillarySvcProxyIPCMgr::onServerReadyRead() {
    if (!m_socket || !m_reader) return;
    m_reader->feed(m_socket->readAll(), QStringLiteral("MvQuillarySvcProxyIPCMgr::onServerReadyRead"), [this](const QString& object) { takeObject(object); });
}

void MvQuillarySvcProxyIPCMgr::takeObject(const QString& text) {
    QVariantMap object;
    if (!MvQuillaryUtil::JsonToQVariantMap(text, object)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::onServerReadyRead: failed to parse: ") +
                         IPCLog::unparsed(text));
        return;
    }
    if (m_verbose)
        QYLOG(DEBUG, QStringLiteral("MvQuillarySvcProxyIPCMgr::onServerReadyRead: ") +
                         MvQuillaryUtil::toLoggingString(object, 1));
    if (!isAnswer(object) || m_unanswered == 0) return;
    // Answers come in the order of the messages: one owed to a send that gave
    // up waiting is dropped rather than handed to a later send.
    if (--m_unanswered > 0) return;
    m_answered = true;
    m_lastReply = object.contains(kMessageKey) ? object : QVariantMap();
}

bool MvQuillarySvcProxyIPCMgr::sendMessage(const QVariantMap& message, QVariantMap& reply) {
    if (m_verbose)
        QYLOG(DEBUG, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage: ") +
                         MvQuillaryUtil::toLoggingString(message, 1));
    reply.clear();
    if (!m_socket) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage: _requestSocket is 0"));
        return false;
    }
    if (!isConnected()) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage: not connected to the service"));
        return false;
    }
    QString json;
    QByteArray bytes;
    if (!MvQuillaryUtil::QVariantToJson(QVariant(message), json) || !IPCMessageCodec::toWire(json, true, bytes)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage: the message cannot be written"));
        return false;
    }
    m_answered = false;
    m_lastReply.clear();
    if (m_socket->write(bytes) != bytes.size()) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage: writing failed"));
        return false;
    }
    m_socket->flush();
    ++m_unanswered;
    const QDeadlineTimer deadline(IPCSettings::sendTimeoutMs());
    while (!m_answered && m_socket && isConnected() && !deadline.hasExpired()) {
        if (!m_socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
        if (m_socket && m_socket->bytesAvailable() > 0) onServerReadyRead();
    }
    // Bytes that came with the closing of the connection still count.
    if (!m_answered && m_socket && m_socket->bytesAvailable() > 0) onServerReadyRead();
    if (!m_answered) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage: no answer from the service"));
        return false;
    }
    reply = m_lastReply;
    if (m_verbose)
        QYLOG(DEBUG, QStringLiteral("MvQuillarySvcProxyIPCMgr::sendMessage(response): ") +
                         MvQuillaryUtil::toLoggingString(reply, 1));
    return true;
}
