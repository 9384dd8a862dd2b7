#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class IPCWireObjects;
class QLocalSocket;

// The install proxy's client of the service's "MvQuillaryRequestServer". Every
// message is packed on the wire and every text received is taken to be
// packed. Only a server run by root, this account or the service's account
// (IPCEndpoint::isTrustedServer) is spoken to: another one is dropped before
// anything is sent and the connection is tried again. Everything runs on the
// thread the object lives on (the program's main thread).
class InstProxyIPCMgr : public QObject {
    Q_OBJECT
public:
    static const QString kServerName;  // "MvQuillaryRequestServer"

    explicit InstProxyIPCMgr(QObject* parent = nullptr);
    ~InstProxyIPCMgr() override;

    // Sends request and blocks until its answer is in, the connection goes,
    // or the send time-out ("Ipc/SendTimeoutMs") passes. The request carries
    // an id of its own (`_SENDID`) and the service's answer carries it back
    // (`_REPLYID`, taken out of reply): only the answer with this request's
    // id is taken, so an answer that comes after its request timed out is
    // dropped, never handed to a later request. A server whose answers carry
    // no id is answered by the first object holding `_REQUEST` or `Status`,
    // and no `_NOTIFICATION`; after a request to it timed out, its late
    // answer could not be told from the next one's, so an unmarked answer
    // that comes while a request waits and the late one is still owed closes
    // the connection instead of being taken (one that comes while nothing
    // waits is the late one, and is dropped).
    // Other objects (notifications) arriving meanwhile are logged and passed
    // over. True with reply set to the answer; false with reply empty when
    // there is no connection, writing fails or no answer came (why says
    // which).
    bool sendRequest(const QVariantMap& request, QVariantMap& reply, QString* why = nullptr);

    // Each connection attempt waits this long (default 5000 ms); a failed one
    // is retried after retryMs (default 1000 ms), without limit.
    void setConnectTiming(int attemptMs, int retryMs);
    bool isConnected() const;

public slots:
    void connectToRequestServer();
    void onRequestServerConnected();
    void onRequestServerDisconnected();
    void onRequestServerReadyRead();

signals:
    void serviceConnected();
    void serviceInterrupted();

private:
    void takeObject(const QString& text);

    QLocalSocket* m_socket = nullptr;
    std::unique_ptr<IPCWireObjects> m_reader;
    QVariantMap m_lastReply;
    bool m_answered = false;
    qint64 m_waitingId = -1;         // the id of the request waiting for its answer; -1 when none
    bool m_serverMarksAnswers = false;  // an answer with `_REPLYID` came on this connection
    bool m_lateAnswerOwed = false;      // a request timed out before the server was seen to mark answers
    bool m_abandoned = false;           // this side closed the connection
    // A trusted connection was made: losing it ends the program rather than
    // starting again.
    bool m_connected = false;
    int m_attemptMs = 5000;
    int m_retryMs = 1000;
};
