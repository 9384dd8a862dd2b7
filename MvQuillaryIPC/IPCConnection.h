#pragma once

#include "IPCStreamReader.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class IPCExchange;
class QLocalSocket;

// One end of a local conversation, shared by the server (one per accepted
// socket) and the client. It cuts the incoming bytes into messages (plain or
// packed, any number a read, a message across reads), gives out messages the
// peer started one at a time, matches answers to the blocking sends waiting
// for them, and drops the peer when it sends more than the size limit holds
// or stops reading what is written to it. Lives on one thread; every member
// must be called there.
class IPCConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of socket, a connected local socket of this thread.
    // logName is the owning class in log lines ("MvQuillaryIPCServer").
    IPCConnection(QLocalSocket* socket, const QString& logName, bool encrypt, bool verbose,
                  QObject* parent = nullptr);
    ~IPCConnection() override;
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;

    // The peer's user id as the kernel reports it; -1 when unknown.
    qint64 peerUid() const { return m_peerUid; }
    qint64 peerPid() const { return m_peerPid; }
    // False once the peer has gone or the connection was dropped or closed.
    bool isOpen() const;

    // Writes text now (packed when the connection encrypts); false when
    // nothing could be written.
    bool write(const QString& text);
    // Writes text now or, while a message given out is being handled, right
    // after its reply, so a reply always precedes what its handling posted.
    void post(const QString& text);
    // Ends the handling of the message last given out: writes reply first
    // (when given), then the posts held meanwhile, then gives out the next.
    void finishMessage(const QString* reply);
    // Queues a blocking send. Its request is written once every earlier one
    // has ended; it ends with the peer's answer (the next message the peer
    // did not start), after its time-out, or when the connection goes.
    void startExchange(const std::shared_ptr<IPCExchange>& exchange);
    // startExchange, then reads this socket on the calling thread (which
    // must be the connection's) until the exchange has ended.
    void runExchange(const std::shared_ptr<IPCExchange>& exchange);
    // Disconnects (after pending writes) and ends every waiting exchange.
    void close();

signals:
    // A message the peer started. The next one follows after finishMessage.
    void messageReceived(IPCConnection* connection, const QVariantMap& message);
    // The peer has gone (after its last messages were given out) or the
    // connection was dropped or closed. Emitted once.
    void closed(IPCConnection* connection);

private slots:
    void onReadyRead();
    void onDisconnected();
    void onExchangeTimeout();

private:
    void consume();
    void handleUnit(const QByteArray& unit);
    void handleText(const QString& text);
    void route(const QVariantMap& message, qsizetype size);
    void dispatch();
    void writeNextExchange();
    void endHeadExchange(bool answered, const QVariantMap& answer);
    void expireExchange(const std::shared_ptr<IPCExchange>& exchange);
    void failExchanges();
    void drop(const QString& reason);
    void finishIfDone();
    QString context() const;

    QLocalSocket* m_socket;
    const QString m_logName;
    const bool m_encrypt;
    const bool m_verbose;
    const qint64 m_maxBytes;
    qint64 m_peerUid;
    qint64 m_peerPid;
    IPCStreamReader m_reader;
    QList<QPair<QVariantMap, qsizetype>> m_incoming;  // peer-started messages not yet given out
    qint64 m_incomingBytes = 0;
    QStringList m_heldPosts;
    bool m_handling = false;     // a message was given out and is not finished
    bool m_dispatching = false;  // guards dispatch against re-entry
    QList<std::shared_ptr<IPCExchange>> m_exchanges;  // the head is the one written
    bool m_headWritten = false;
    int m_lateAnswers = 0;  // exchanges that timed out; their answers may still come
    QTimer m_exchangeTimer;
    bool m_peerGone = false;
    bool m_closedEmitted = false;
};
