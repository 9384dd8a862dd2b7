#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class IPCConnection;
class IPCMessageHandler;
class IPCReturnPath;
class QLocalServer;

// Serves one named local socket (in the run folder, open to every local
// user): accepts clients, hands each request or command a client sends to the
// owner's handler on the handler's thread and writes the handler's result
// back as the reply, files clients that send "REGISTER" or "SUBSCRIBE" under
// their client identifier (`_APPID` ":" `_USERID`), and lets the owner post,
// broadcast or send messages to registered clients.
//
// Threads: the object is created on the owner's thread, moved to a thread of
// its own and started by that thread's started signal; it and its sockets
// live there. post, broadcast, send, close, connections and peerUid may be
// called from any thread. The server thread never waits for the owner or for
// a client: requests go to the handler and replies come back through queued
// calls, one request at a time per connection; a connection's posts made
// while its request is handled are written after the reply.
//
// Every message handed to the handler carries `_PEERUID` and `_PEERPID`, the
// user and process id of the connected process as the kernel reports them;
// values sent by the client are removed first (and none is set when the
// kernel gives none), so handlers can check a claimed `_USERID`. An owner may
// also set a client filter: a connection is then filed under a client
// identifier only when the filter accepts that identifier for the peer's uid,
// so nobody can take over the identifier of another user's client.
class MvQuillaryIPCServer : public QObject {
    Q_OBJECT
public:
    // handler is not owned and must outlive the server.
    MvQuillaryIPCServer(const QString& serverName, const QString& protocol, const QString& version,
                        IPCMessageHandler* handler, bool encrypt, bool verbose, QObject* parent = nullptr);
    // Closes the server. Delete it on its own thread, or after its thread ended.
    ~MvQuillaryIPCServer() override;
    MvQuillaryIPCServer(const MvQuillaryIPCServer&) = delete;
    MvQuillaryIPCServer& operator=(const MvQuillaryIPCServer&) = delete;

    // Writes message (with `_PROTOCOL` and `_VERSION` set) to the client
    // registered under clientId; returns at once. Logged and dropped when no
    // client is registered under it.
    void post(const QString& clientId, const QVariantMap& message);
    // Writes message to every registered client, in identifier order.
    void broadcast(const QVariantMap& message);
    // Sets `_PROTOCOL` and `_VERSION` in message, writes it to the client
    // registered under clientId and waits for its answer, at most
    // sendTimeout() ms. True with the answer in response; false (response
    // unchanged, error logged) when no client is registered under the
    // identifier, it goes away or it does not answer in time.
    bool send(const QString& clientId, QVariantMap& message, QVariantMap& response);
    // Sockets currently connected, registered or not.
    int connections() const;
    // The user id of the process registered under clientId; -1 when unknown.
    qint64 peerUid(const QString& clientId) const;
    // True between a successful start and close.
    bool isListening() const;
    QString serverName() const { return m_serverName; }
    // Decides whether a peer (by uid) may be filed under clientId; called on
    // the server's thread. May be set from any thread.
    using ClientFilter = std::function<bool(const QString& clientId, qint64 peerUid)>;
    void setClientFilter(ClientFilter filter);
    // Picks, for a message of a peer (by uid), another handler than the
    // server's own (one on another thread), or null for the server's own;
    // called on the server's thread. The handler it returns must stay alive
    // while the route is set. May be set from any thread.
    using HandlerRoute = std::function<IPCMessageHandler*(const QVariantMap& message, qint64 peerUid)>;
    void setHandlerRoute(HandlerRoute route);
    // Time-out of send in ms (default: the setting "Ipc/SendTimeoutMs").
    void setSendTimeout(int ms);
    int sendTimeout() const;

    // The key under which handed-on messages carry the peer's user id.
    static const QString kPeerUidKey;
    // The key under which handed-on messages carry the peer's process id.
    static const QString kPeerPidKey;

public slots:
    // Listens on the server name (on the server's thread).
    void start();
    // Disconnects every client, stops listening and emits finished.
    void close();

signals:
    // A registered client's socket has gone; once per identifier it was filed under.
    void clientDisconnected(const QString& clientId);
    void finished();

private:
    void startNow();
    void closeNow();
    void runHere(std::function<void()> fn);
    void onNewConnection();
    void onMessage(IPCConnection* connection, const QVariantMap& message);
    void onConnectionClosed(IPCConnection* connection);
    void registerClient(IPCConnection* connection, const QVariantMap& message);
    void deliverReply(const QPointer<IPCConnection>& connection, bool handled, const QVariantMap& result,
                      qint64 sendId, bool written);
    IPCConnection* connectionFor(const QString& clientId) const;
    void stamp(QVariantMap& message) const;

    const QString m_serverName;
    const QString m_protocol;
    const QString m_version;
    QPointer<IPCMessageHandler> m_handler;
    const bool m_encrypt;
    const bool m_verbose;
    QLocalServer* m_server = nullptr;
    QList<IPCConnection*> m_connections;
    QMap<QString, IPCConnection*> m_clients;
    std::shared_ptr<IPCReturnPath> m_returnPath;
    ClientFilter m_clientFilter;  // guarded by m_peerMutex
    HandlerRoute m_handlerRoute;  // guarded by m_peerMutex
    std::atomic<int> m_connectionCount{0};
    std::atomic<bool> m_listening{false};
    std::atomic<int> m_sendTimeoutMs;
    mutable QMutex m_peerMutex;
    QMap<QString, qint64> m_peerUids;  // guarded by m_peerMutex
};
