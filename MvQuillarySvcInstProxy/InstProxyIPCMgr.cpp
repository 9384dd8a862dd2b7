#include "InstProxyIPCMgr.h"

#include "IPCEndpoint.h"
#include "IPCExchange.h"
#include "IPCLog.h"
#include "IPCMessageCodec.h"
#include "IPCSettings.h"
#include "IPCWireObjects.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "localsockets/SocketPeer.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTimer>

const QString InstProxyIPCMgr::kServerName = QStringLiteral("MvQuillaryRequestServer");

namespace {

const QString kRequestKey = QStringLiteral("_REQUEST");

}  // namespace

InstProxyIPCMgr::InstProxyIPCMgr(QObject* parent) : QObject(parent) {}

InstProxyIPCMgr::~InstProxyIPCMgr() {
    if (!m_socket) return;
    m_socket->disconnect(this);
    m_socket->abort();
    delete m_socket;
    m_socket = nullptr;
}

void InstProxyIPCMgr::setConnectTiming(int attemptMs, int retryMs) {
    m_attemptMs = attemptMs;
    m_retryMs = retryMs;
}

bool InstProxyIPCMgr::isConnected() const {
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void InstProxyIPCMgr::connectToRequestServer() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_reader = std::make_unique<IPCWireObjects>();
    m_lastReply.clear();
    m_answered = false;
    m_waitingId = -1;
    m_serverMarksAnswers = false;
    m_lateAnswerOwed = false;
    m_abandoned = false;
    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::connected, this, &InstProxyIPCMgr::onRequestServerConnected, Qt::UniqueConnection);
    connect(m_socket, &QLocalSocket::disconnected, this, &InstProxyIPCMgr::onRequestServerDisconnected, Qt::UniqueConnection);
    connect(m_socket, &QLocalSocket::readyRead, this, &InstProxyIPCMgr::onRequestServerReadyRead, Qt::UniqueConnection);
    m_socket->connectToServer(IPCEndpoint::path(kServerName), QIODevice::ReadWrite);
    m_socket->waitForConnected(m_attemptMs);
    if (m_socket && m_socket->state() == QLocalSocket::UnconnectedState && !m_connected)
        QTimer::singleShot(m_retryMs, this, &InstProxyIPCMgr::connectToRequestServer);
}

void InstProxyIPCMgr::onRequestServerConnected() {
    QYLOG(TRACE, QStringLiteral("InstProxyIPCMgr::onRequestServerConnected"));
    const qint64 uid = SocketPeer::uidOf(m_socket->socketDescriptor());
    if (!IPCEndpoint::isTrustedServer(kServerName, uid)) {
        // Another account's server under the service's name: never speak to it.
        QYLOG(ERROR, QStringLiteral("InstProxyIPCMgr::onRequestServerConnected: the server's account (uid %1) is not "
                                    "one the service runs as; trying again later")
                         .arg(uid));
        m_socket->disconnect(this);
        m_socket->abort();
        return;
    }
    m_connected = true;
    emit serviceConnected();
}

void InstProxyIPCMgr::onRequestServerDisconnected() {
    QYLOG(TRACE, QStringLiteral("InstProxyIPCMgr::onRequestServerDisconnected"));
    emit serviceInterrupted();
}

void InstProxyIPCMgr::onRequestServerReadyRead() {
    if (!m_socket || !m_reader) return;
    m_reader->feed(m_socket->readAll(), QStringLiteral("InstProxyIPCMgr::onRequestServerReadyRead"), [this](const QString& object) { takeObject(object); });
}

void InstProxyIPCMgr::takeObject(const QString& text) {
    if (m_abandoned) return;  // the connection was closed: nothing of it is taken
    QVariantMap object;
    if (!MvQuillaryUtil::JsonToQVariantMap(text, object)) {
        QYLOG(ERROR, QStringLiteral("InstProxyIPCMgr::onRequestServerReadyRead: failed to parse: ") +
                         IPCLog::unparsed(text));
        return;
    }
    QYLOG(DEBUG, QStringLiteral("InstProxyIPCMgr::onRequestServerReadyRead: ") + MvQuillaryUtil::toLoggingString(object, 1));
    // An answer marked with an id is the answer to the request of that id
    // only: one for a request that timed out (or for none) is dropped.
    const auto replyId = object.constFind(IPCExchange::kReplyIdKey);
    if (replyId != object.constEnd()) {
        m_serverMarksAnswers = true;
        m_lateAnswerOwed = false;
        bool ok = false;
        const qint64 id = replyId->toLongLong(&ok);
        object.remove(IPCExchange::kReplyIdKey);
        if (!ok || id < 0 || id != m_waitingId || m_answered) {
            QYLOG(WARN, QStringLiteral("InstProxyIPCMgr::onRequestServerReadyRead: dropped an answer to no waiting "
                                       "request (one that came after its time-out)"));
            return;
        }
        m_lastReply = object;
        m_answered = true;
        return;
    }
    // A server that marks its answers marks every one: what it sends
    // unmarked is no answer.
    if (m_serverMarksAnswers) return;
    // An answer carries the request's keys, or (a request the service
    // refused before handling it) its Status; a notification never replaces
    // or clears an answer.
    if (object.contains(QStringLiteral("_NOTIFICATION"))) return;
    if (!object.contains(kRequestKey) && !object.contains(QStringLiteral("Status"))) return;
    if (m_lateAnswerOwed) {
        if (m_waitingId < 0) {
            // Nothing is asked: this is the answer owed to the request that timed out.
            m_lateAnswerOwed = false;
            QYLOG(WARN, QStringLiteral("InstProxyIPCMgr::onRequestServerReadyRead: dropped an answer that came after "
                                       "its time-out"));
            return;
        }
        // It may be the late answer or the waiting request's: the two cannot
        // be told apart, so the connection goes rather than the wrong one
        // being taken.
        QYLOG(ERROR, QStringLiteral("InstProxyIPCMgr::onRequestServerReadyRead: closing the connection: an answer "
                                    "without an id came while one to a request that timed out is still owed"));
        m_abandoned = true;
        m_socket->abort();
        return;
    }
    if (m_waitingId < 0 || m_answered) return;
    m_lastReply = object;
    m_answered = true;
}

bool InstProxyIPCMgr::sendRequest(const QVariantMap& request, QVariantMap& reply, QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    reply.clear();
    QYLOG(DEBUG, QStringLiteral("InstProxyIPCMgr::sendRequest: %1").arg(MvQuillaryUtil::toLoggingString(request, 1)));
    if (!isConnected()) return fail(QStringLiteral("not connected to the service"));
    const qint64 id = IPCExchange::nextId();
    QVariantMap marked = request;
    marked.insert(IPCExchange::kSendIdKey, id);
    QString json;
    QByteArray bytes;
    if (!MvQuillaryUtil::QVariantToJson(QVariant(marked), json) || !IPCMessageCodec::toWire(json, true, bytes))
        return fail(QStringLiteral("the request cannot be written"));
    // Whatever came before this request (answers to earlier ones included)
    // is read and passed over first.
    if (m_socket->bytesAvailable() > 0) onRequestServerReadyRead();
    m_answered = false;
    m_lastReply.clear();
    m_waitingId = id;
    if (m_socket->write(bytes) != bytes.size()) {
        m_waitingId = -1;
        return fail(QStringLiteral("writing to the service failed"));
    }
    m_socket->flush();
    const QDeadlineTimer deadline(IPCSettings::sendTimeoutMs());
    while (!m_answered && m_socket && isConnected() && !deadline.hasExpired()) {
        if (!m_socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
        if (m_socket && m_socket->bytesAvailable() > 0) onRequestServerReadyRead();
    }
    if (!m_answered && m_socket && m_socket->bytesAvailable() > 0) onRequestServerReadyRead();
    m_waitingId = -1;
    if (!m_answered) {
        if (!deadline.hasExpired()) return fail(QStringLiteral("the connection to the service went before its answer"));
        // Its late answer carries its id and is dropped; from a server whose
        // answers carry none it is looked out for (see takeObject).
        if (!m_serverMarksAnswers) m_lateAnswerOwed = true;
        return fail(QStringLiteral("the service did not answer in time"));
    }
    m_answered = false;
    reply = m_lastReply;
    QYLOG(DEBUG, QStringLiteral("InstProxyIPCMgr::sendRequest(response): %1").arg(MvQuillaryUtil::toLoggingString(reply, 1)));
    return true;
}
