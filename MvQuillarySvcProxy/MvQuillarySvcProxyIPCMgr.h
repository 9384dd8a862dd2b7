#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class IPCWireObjects;
class QLocalSocket;

// The per-user proxy's client of the service's "MvQuillaryProxyEventServer".
// Every message is packed on the wire, and every text received is taken to
// be packed. The service answers each message once, in order; the answer to
// a message is handed back by sendMessage when it holds `_MESSAGE` (other
// objects leave the reply empty). Everything runs on the thread the object
// lives on (the proxy's main thread).
class MvQuillarySvcProxyIPCMgr : public QObject {
    Q_OBJECT
public:
    static const QString kServerName;  // "MvQuillaryProxyEventServer"

    // servicePid: the service's process id (kept, not used); verbose: log every
    // message sent and received at DEBUG. Nothing connects yet.
    MvQuillarySvcProxyIPCMgr(const QString& servicePid, bool verbose, QObject* parent = nullptr);
    ~MvQuillarySvcProxyIPCMgr() override;

    // Sends message and blocks until the service's answer to it is in, the
    // connection goes, or the send time-out ("Ipc/SendTimeoutMs") passes.
    // True with reply set to the answer (empty when it holds no `_MESSAGE`);
    // false with reply empty when there is no connection, writing fails or no
    // answer came. A reply is never one meant for an earlier message.
    bool sendMessage(const QVariantMap& message, QVariantMap& reply);

    // Each connection attempt waits this long (default 5000 ms); a failed one
    // is retried after retryMs (default 1000 ms), without limit.
    void setConnectTiming(int attemptMs, int retryMs);
    bool isConnected() const;
    QString servicePid() const { return m_servicePid; }

public slots:
    void connectToServer();
    void onServerConnected();
    void onServerDisconnected();
    void onServerReadyRead();

signals:
    void serviceConnected();
    void serviceInterrupted();

private:
    void takeObject(const QString& text);
    // True when the server is run by an account the proxy may trust: root or
    // its own.
    bool serverIsTrusted() const;

    QString m_servicePid;
    bool m_verbose = false;
    QLocalSocket* m_socket = nullptr;
    QVariantMap m_lastReply;
    std::unique_ptr<IPCWireObjects> m_reader;
    // Messages sent on this connection whose answers have not come; an
    // answer belongs to the current send only when it is the last one owed.
    int m_unanswered = 0;
    bool m_answered = false;
    // A trusted connection was made and the action started: a connection
    // lost after that ends the proxy rather than starting again.
    bool m_acting = false;
    int m_attemptMs = 5000;
    int m_retryMs = 1000;
};
