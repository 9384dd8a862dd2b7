#include "IPCConnection.h"

#include "IPCExchange.h"
#include "IPCLog.h"
#include "IPCMessageCodec.h"
#include "IPCMessageRole.h"
#include "IPCPeerCredentials.h"
#include "IPCSettings.h"
#include "MvQuillaryUtil.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <utility>

IPCConnection::IPCConnection(QLocalSocket* socket, const QString& logName, bool encrypt, bool verbose,
                             QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_logName(logName),
      m_encrypt(encrypt),
      m_verbose(verbose),
      m_maxBytes(IPCSettings::maxMessageBytes()),
      m_peerUid(IPCPeerCredentials::uidOf(socket->socketDescriptor())),
      m_peerPid(IPCPeerCredentials::pidOf(socket->socketDescriptor())),
      m_reader(IPCSettings::maxMessageBytes()) {
    m_socket->setParent(this);
    m_exchangeTimer.setSingleShot(true);
    connect(&m_exchangeTimer, &QTimer::timeout, this, &IPCConnection::onExchangeTimeout);
    connect(m_socket, &QLocalSocket::readyRead, this, &IPCConnection::onReadyRead, Qt::UniqueConnection);
    connect(m_socket, &QLocalSocket::disconnected, this, &IPCConnection::onDisconnected);
    // A peer may have written and gone before the socket was taken: its
    // bytes are still read, then the departure is reported.
    if (m_socket->bytesAvailable() > 0 || m_socket->state() != QLocalSocket::ConnectedState) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                onReadyRead();
                if (m_socket->state() != QLocalSocket::ConnectedState) onDisconnected();
            },
            Qt::QueuedConnection);
    }
}

IPCConnection::~IPCConnection() { failExchanges(); }

bool IPCConnection::isOpen() const { return !m_peerGone && m_socket->state() == QLocalSocket::ConnectedState; }

QString IPCConnection::context() const {
    return m_logName + (m_headWritten ? QStringLiteral("::onSend") : QStringLiteral("::onReadyRead"));
}

bool IPCConnection::write(const QString& text) {
    if (!isOpen()) {
        QVariantMap map;
        MvQuillaryUtil::JsonToQVariantMap(text, map);
        QYLOG(ERROR, m_logName + QStringLiteral("::sendMessage: failed to send message due to unavailable socket: ") +
                         IPCLog::form(map));
        return false;
    }
    QByteArray bytes;
    if (!IPCMessageCodec::toWire(text, m_encrypt, bytes)) {
        QYLOG(ERROR, QStringLiteral("sendMessage: problem during message packing"));
        return false;
    }
    m_socket->write(bytes);
    m_socket->flush();
    // A peer that stops reading must not make this side hold its output forever.
    if (m_socket->bytesToWrite() > m_maxBytes) drop(QStringLiteral("the peer does not read what is sent to it"));
    return true;
}

void IPCConnection::post(const QString& text) {
    if (m_handling)
        m_heldPosts.append(text);
    else
        write(text);
}

void IPCConnection::finishMessage(const QString* reply) {
    if (!m_handling) return;
    m_handling = false;
    const QStringList held = std::exchange(m_heldPosts, QStringList());
    if (!m_peerGone) {
        if (reply) write(*reply);
        for (const QString& text : held) write(text);
    }
    dispatch();
    finishIfDone();
}

void IPCConnection::startExchange(const std::shared_ptr<IPCExchange>& exchange) {
    if (!isOpen()) {
        QYLOG(ERROR, m_logName + QStringLiteral("::onSend: failed to send message due to unavailable socket: ") +
                         IPCLog::form(exchange->request()));
        exchange->finish(false);
        return;
    }
    m_exchanges.append(exchange);
    writeNextExchange();
}

void IPCConnection::runExchange(const std::shared_ptr<IPCExchange>& exchange) {
    startExchange(exchange);
    QDeadlineTimer deadline(exchange->timeoutMs());
    while (!exchange->isFinished()) {
        if (m_peerGone) {
            failExchanges();
            break;
        }
        if (deadline.hasExpired()) {
            expireExchange(exchange);
            break;
        }
        // Emits readyRead (handled by onReadyRead) or ends on disconnect.
        if (!m_socket->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))) &&
            m_socket->state() != QLocalSocket::ConnectedState)
            onDisconnected();
    }
}

void IPCConnection::close() {
    failExchanges();
    if (m_socket->state() != QLocalSocket::UnconnectedState) m_socket->disconnectFromServer();
}

void IPCConnection::writeNextExchange() {
    while (!m_headWritten && !m_exchanges.isEmpty()) {
        const std::shared_ptr<IPCExchange> head = m_exchanges.first();
        if (head->isFinished() || !write(head->text())) {  // given up by its waiter, or unwritable
            head->finish(false);
            m_exchanges.removeFirst();
            continue;
        }
        m_headWritten = true;
        m_lateAnswers = 0;
        m_exchangeTimer.start(head->timeoutMs());
    }
}

void IPCConnection::endHeadExchange(bool answered, const QVariantMap& answer) {
    m_exchangeTimer.stop();
    m_headWritten = false;
    if (!m_exchanges.isEmpty()) m_exchanges.takeFirst()->finish(answered, answer);
    writeNextExchange();
}

void IPCConnection::expireExchange(const std::shared_ptr<IPCExchange>& exchange) {
    if (m_headWritten && !m_exchanges.isEmpty() && m_exchanges.first() == exchange) {
        onExchangeTimeout();
        return;
    }
    m_exchanges.removeOne(exchange);
    exchange->finish(false);
}

void IPCConnection::onExchangeTimeout() {
    if (!m_headWritten || m_exchanges.isEmpty()) return;
    QYLOG(ERROR, m_logName + QStringLiteral("::onSend: no answer within %1 ms: ").arg(m_exchanges.first()->timeoutMs()) +
                     IPCLog::form(m_exchanges.first()->request()));
    endHeadExchange(false, QVariantMap());
    if (!m_headWritten) m_lateAnswers++;
}

void IPCConnection::failExchanges() {
    m_exchangeTimer.stop();
    m_headWritten = false;
    const auto exchanges = std::exchange(m_exchanges, {});
    for (const auto& exchange : exchanges) exchange->finish(false);
}

void IPCConnection::onReadyRead() {
    if (m_closedEmitted) return;
    if (!m_reader.append(m_socket->readAll()) || m_reader.buffered() + m_incomingBytes > m_maxBytes) {
        drop(QStringLiteral("more than %1 bytes of unhandled input").arg(m_maxBytes));
        return;
    }
    consume();
}

void IPCConnection::consume() {
    QByteArray unit;
    while (!m_closedEmitted && m_reader.next(unit)) handleUnit(unit);
}

void IPCConnection::handleUnit(const QByteArray& unit) {
    QString text;
    if (!IPCMessageCodec::fromWire(unit, text)) {
        QYLOG(ERROR, m_logName + QStringLiteral("::readMessage: problem during message unpacking"));
        QYLOG(ERROR, context() + QStringLiteral(": failed to read message"));
        return;
    }
    QVariantMap message;
    if (MvQuillaryUtil::JsonToQVariantMap(text, message)) {
        route(message, text.size());
        return;
    }
    // The plain text of one frame may hold several messages back to back.
    const QList<QByteArray> parts =
        unit.startsWith(IPCMessageCodec::kFrameOpen) ? IPCStreamReader::split(text.toUtf8()) : QList<QByteArray>();
    if (parts.size() < 2) {
        QYLOG(ERROR, context() + QStringLiteral(": failed to parse: ") + IPCLog::clip(text));
        if (m_headWritten) endHeadExchange(false, QVariantMap());  // the answer came damaged
        return;
    }
    for (const QByteArray& part : parts) handleText(QString::fromUtf8(part));
}

void IPCConnection::handleText(const QString& text) {
    QVariantMap message;
    if (!MvQuillaryUtil::JsonToQVariantMap(text, message)) {
        QYLOG(ERROR, context() + QStringLiteral(": failed to parse: ") + IPCLog::clip(text));
        if (m_headWritten) endHeadExchange(false, QVariantMap());
        return;
    }
    route(message, text.size());
}

void IPCConnection::route(const QVariantMap& message, qsizetype size) {
    if (m_headWritten && !IPCMessageRole::isInitiated(message, &m_exchanges.first()->request())) {
        if (m_verbose && IPCLog::enabled(DEBUG))
            QYLOG(DEBUG, m_logName + QStringLiteral("::onSend(response): ") + IPCLog::form(message));
        endHeadExchange(true, message);
        return;
    }
    if (m_lateAnswers > 0 && !IPCMessageRole::isInitiated(message)) {
        --m_lateAnswers;
        QYLOG(WARN, m_logName + QStringLiteral("::onSend: dropped an answer that came after its time-out"));
        return;
    }
    m_incoming.append(qMakePair(message, size));
    m_incomingBytes += size;
    dispatch();
}

void IPCConnection::dispatch() {
    if (m_dispatching) return;
    m_dispatching = true;
    while (!m_handling && !m_incoming.isEmpty() && !m_closedEmitted) {
        const QPair<QVariantMap, qsizetype> next = m_incoming.takeFirst();
        m_incomingBytes -= next.second;
        m_handling = true;
        emit messageReceived(this, next.first);  // the receiver may finish it at once
    }
    m_dispatching = false;
}

void IPCConnection::onDisconnected() {
    if (m_peerGone) {
        finishIfDone();
        return;
    }
    m_peerGone = true;
    failExchanges();
    if (m_reader.buffered() > 0)
        QYLOG(DEBUG, m_logName + QStringLiteral("::onDisconnected: peer left %1 bytes of an unfinished message")
                                     .arg(m_reader.buffered()));
    finishIfDone();
}

void IPCConnection::finishIfDone() {
    // Messages the peer sent before it left are still handled, so their
    // requests take effect before the disconnection is reported.
    if (!m_peerGone || m_closedEmitted || m_handling || !m_incoming.isEmpty()) return;
    m_closedEmitted = true;
    m_heldPosts.clear();
    emit closed(this);
}

void IPCConnection::drop(const QString& reason) {
    QYLOG(ERROR, m_logName + QStringLiteral("::onReadyRead: dropping the connection: ") + reason);
    m_incoming.clear();
    m_incomingBytes = 0;
    m_reader = IPCStreamReader(m_maxBytes);
    m_handling = false;
    m_peerGone = true;
    failExchanges();
    m_socket->abort();
    finishIfDone();
}
