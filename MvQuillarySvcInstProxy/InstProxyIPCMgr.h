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

    // Sends request and blocks until an answer (an object holding `_REQUEST`
    // or `Status`, and no `_NOTIFICATION`) is in, the connection goes, or the send time-out ("Ipc/SendTimeoutMs")
    // passes. Other objects (notifications) arriving meanwhile are logged and
    // passed over. True with reply set to the answer; false
    // with reply empty when there is no connection, writing fails or no
    // answer came (why says which).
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
    // A trusted connection was made: losing it ends the program rather than
    // starting again.
    bool m_connected = false;
    int m_attemptMs = 5000;
    int m_retryMs = 1000;
};
