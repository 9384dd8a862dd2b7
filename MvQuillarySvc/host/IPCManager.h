#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QuillaryService;
class MvQuillaryIPCServer;
class QThread;
class StoreReaders;

// Owns the service's four local servers, each on a thread of its own, all
// handing their messages to the service. Components post, broadcast and send
// notifications through it; it tells them when a registered client of the
// request server goes away. Lives and is called on the service's main thread.
class IPCManager : public QObject {
    Q_OBJECT
public:
    explicit IPCManager(QuillaryService* service);
    // Closes the servers like close(), waits for their threads to end and
    // then deletes servers and threads.
    ~IPCManager() override;

    // Creates and starts the four servers ("QuillaryServiceRequestManager"
    // never encrypts; the others encrypt when encrypt is set). In deployment
    // mode the last three names get "_" and the switch pid appended.
    virtual void start(bool encrypt, bool verbose);
    // Closes every server that exists; nothing before start.
    virtual void close();
    // Queues message to one registered client of the event server. Messages
    // for a client carry that user's data (tokens among them): post and send
    // drop them, logged, when the connection filed under clientId belongs to
    // another account than the clientId's user (root's reach every user).
    virtual void post(const QString& clientId, const QVariantMap& message);
    // Queues message to every registered client of the event server.
    virtual void broadcast(const QVariantMap& message);
    // Sends message to a client of the event server and waits (bounded) for
    // its answer; false when the client is unknown, gone or silent.
    virtual bool send(const QString& clientId, const QVariantMap& message, QVariantMap& response);
    // Sockets connected to the request server, registered or not.
    virtual int connections() const;
    // Lets the servers hand other accounts' document-store reads to readers
    // (StoreReaders::readerFor) instead of the service's main thread; null
    // stops that. Servers started later get it too.
    void setStoreReaders(std::shared_ptr<StoreReaders> readers);

    // The names the four servers listen on, in start order (empty before start).
    QStringList serverNames() const;
    QString protocol() const;
    QString version() const;

signals:
    void clientDisconnected(const QString& clientId);
    void clientDisconnected();

private slots:
    void onRequestClientDisconnected(const QString& clientId);

private:
    struct Server {
        MvQuillaryIPCServer* server = nullptr;
        QThread* thread = nullptr;
    };
    QString m_protocol;
    QString m_version;
    QuillaryService* m_service = nullptr;
    Server m_requestManagerServer;
    Server m_requestServer;
    Server m_eventServer;
    Server m_proxyEventServer;
    QStringList m_names;
    std::shared_ptr<StoreReaders> m_storeReaders;
};
