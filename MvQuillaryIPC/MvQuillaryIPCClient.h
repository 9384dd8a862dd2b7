#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class IPCConnection;
class IPCExchange;
class IPCMessageHandler;
class IPCReturnPath;

// The client side of the local IPC: connects to a named server (in the run
// folder), sends a message and blocks until the server's reply to it is back,
// and hands every message the server sends on its own (notifications, and
// requests that expect an answer) to the owner's handler on the handler's
// thread, writing the handler's result back when the respond flag is set and
// the result holds `_RESPONSE` (from the handler's thread when nothing else
// waits to be written, otherwise through the client's thread).
//
// Threads: the object lives on one thread (its own, or the owner's); send,
// isConnected, connectToServer and disconnectFromServer may be called from
// any thread (the last two run on the client's thread and return at once
// when called from another). A send from another thread leaves the client's
// thread free (the handler's answers to the server are still written); a
// send on the client's own thread reads only this client's socket until the
// reply is in. Messages that arrive during a send, other than its reply,
// reach the handler in order, after the send when the handler shares the
// sender's thread.
class MvQuillaryIPCClient : public QObject {
    Q_OBJECT
public:
    // handler is not owned and must outlive the client (may be null: received
    // messages are then dropped).
    MvQuillaryIPCClient(const QString& serverName, const QString& protocol, const QString& version,
                        IPCMessageHandler* handler, bool respond, bool encrypt, bool verbose,
                        QObject* parent = nullptr);
    ~MvQuillaryIPCClient() override;
    MvQuillaryIPCClient(const MvQuillaryIPCClient&) = delete;
    MvQuillaryIPCClient& operator=(const MvQuillaryIPCClient&) = delete;

    // True while connected to the server.
    bool isConnected() const;
    // Sets `_PROTOCOL` and `_VERSION` in message, writes it and waits for the
    // server's reply to it, at most sendTimeout() ms. True with the reply in
    // response; false (response unchanged, error logged) when not connected,
    // when the connection goes or no reply comes in time. May be called from
    // the handler too: the client's thread never waits for the handler.
    bool send(const QString& clientId, QVariantMap& message, QVariantMap& response);
    // Time-out of send in ms (default: the setting "Ipc/SendTimeoutMs").
    void setSendTimeout(int ms);
    int sendTimeout() const;
    // How connectToServer tries: attempts of attemptMs each (default 5 of
    // 5000 ms); within an attempt it retries every 100 ms.
    void setConnectAttempts(int attempts, int attemptMs);

public slots:
    // Connects with retries; success is announced by connected().
    void connectToServer();
    // Closes the connection when there is one.
    void disconnectFromServer();

signals:
    void connected();
    void disconnected();

private:
    void connectNow();
    void disconnectNow();
    void runHere(std::function<void()> fn);
    void performSend(const std::shared_ptr<IPCExchange>& exchange, bool onCallersThread);
    void onMessage(IPCConnection* connection, const QVariantMap& message);
    void onConnectionClosed(IPCConnection* connection);
    void deliverAnswer(const QPointer<IPCConnection>& connection, bool handled, const QVariantMap& result,
                       qint64 sendId, bool written);

    const QString m_serverName;
    const QString m_protocol;
    const QString m_version;
    QPointer<IPCMessageHandler> m_handler;
    const bool m_respond;
    const bool m_encrypt;
    const bool m_verbose;
    IPCConnection* m_connection = nullptr;
    std::shared_ptr<IPCReturnPath> m_returnPath;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_sendTimeoutMs;
    std::atomic<int> m_connectAttempts{5};
    std::atomic<int> m_attemptMs{5000};
};
