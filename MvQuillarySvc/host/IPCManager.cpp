/*
 * Runs the service's four local IPC servers and passes main-thread calls on to them. start() names
 * each server, sets its client filter and read route, and moves it to a thread whose started
 * signal then starts it. Outgoing messages go through the event server, while the connection count
 * and the disconnect notices come from the request server. Shutdown runs from close() over the
 * server's finished signal to QThread::quit, and the destructor deletes a pair only after its
 * thread has ended.
 */
#include "IPCManager.h"

#include "CommandLine.h"
#include "Logging.h"
#include "MvQuillaryIPCServer.h"
#include "MvQuillarySvcUtil.h"
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "StoreReaders.h"
#include "roots/KnownFolders.h"

#include <QSettings>
#include <QThread>

namespace {

const QString kProtocol = QStringLiteral("MVQUILLARYSVC_1");
// How long the destructor waits for a server thread to end after closing.
const unsigned long kThreadEndMs = 10000;

}  // namespace

IPCManager::IPCManager(QuillaryService* service) : QObject(nullptr), m_service(service) {}

IPCManager::~IPCManager() {
    close();
    // The servers end their threads once closed; then they are deleted here,
    // after their threads have ended, as the server requires.
    for (Server* s : {&m_requestManagerServer, &m_requestServer, &m_eventServer, &m_proxyEventServer}) {
        if (!s->thread) continue;
        // If finished has not ended the thread within 10 seconds, its event loop is told to quit.
        // The second wait has no time limit, so the deletes below do not run while the thread is
        // still alive.
        if (!s->thread->wait(kThreadEndMs)) {
            s->thread->quit();
            s->thread->wait();
        }
        delete s->server;
        delete s->thread;
        s->server = nullptr;
        s->thread = nullptr;
    }
}

QStringList IPCManager::serverNames() const { return m_names; }
QString IPCManager::protocol() const { return m_protocol; }
QString IPCManager::version() const { return m_version; }

void IPCManager::start(bool encrypt, bool verbose) {
    // Testing the first server is enough, because one call creates all four. close() leaves the
    // pointers set, so a start after close() also ends here.
    if (m_requestManagerServer.server) {
        QYLOG(WARN, QStringLiteral("IPCManager::start: the servers are already started"));
        return;
    }
    m_protocol = kProtocol;
    // A missing file or key gives an empty version, not an error.
    const QSettings updateIni(KnownFolders::applicationFolder() + QStringLiteral("/update.ini"), QSettings::IniFormat);
    m_version = updateIni.value(QStringLiteral("Update/version")).toString();

    QString suffix;
    if (m_service && m_service->isDeploymentMode()) {
        // The signal is overloaded; this picks the form without arguments, which fits a slot that
        // needs no client id.
        connect(this, QOverload<>::of(&IPCManager::clientDisconnected), m_service,
                &QuillaryService::onClientDisconnected);
        // With pid 4711 the request server listens as "MvQuillaryRequestServer_4711".
        suffix = QLatin1Char('_') + CommandLine::instance()->parameter(QStringLiteral("pid")).toString();
    }
    m_names = QStringList{QStringLiteral("QuillaryServiceRequestManager"), QStringLiteral("MvQuillaryRequestServer") + suffix,
                          QStringLiteral("MvQuillaryEventServer") + suffix,
                          QStringLiteral("MvQuillaryProxyEventServer") + suffix};
    // Same order as m_names, since the loop pairs the two by index; index 0 has to stay the
    // request manager server for the encryption choice below.
    Server* servers[] = {&m_requestManagerServer, &m_requestServer, &m_eventServer, &m_proxyEventServer};
    for (int i = 0; i < 4; ++i) {
        Server& s = *servers[i];
        s.thread = new QThread;
        s.thread->setObjectName(m_names.at(i));
        // The request manager server is never encrypted.
        s.server = new MvQuillaryIPCServer(m_names.at(i), m_protocol, m_version, m_service, i == 0 ? false : encrypt,
                                           verbose);
        // A connection is filed under a client identifier only when its peer
        // may act for that identifier's user, so posts and sends addressed to
        // one user's client never reach a connection of another account.
        s.server->setClientFilter([](const QString& clientId, qint64 peerUid) {
            // A small message holding just the uid lets mayActFor decide here too. A negative uid
            // is stored as text that cannot be read as a number, so the client is refused; leaving
            // the key out would make the message look like the service's own and admit it.
            QVariantMap peer;
            if (peerUid >= 0) peer.insert(PeerIdentity::kPeerUidKey, peerUid);
            else peer.insert(PeerIdentity::kPeerUidKey, QStringLiteral("unknown"));
            return PeerIdentity::mayActFor(peer, MvQuillarySvcUtil::getUserIdFromClientId(clientId));
        });
        if (m_storeReaders) {
            // The lambda holds its own shared_ptr, so the readers live as long as a server's route
            // refers to them.
            const std::shared_ptr<StoreReaders> readers = m_storeReaders;
            s.server->setHandlerRoute(
                [readers](const QVariantMap& message, qint64 uid) { return readers->readerFor(message, uid); });
        }
        // Moved before the thread starts, so that the server's start runs on the new thread.
        s.server->moveToThread(s.thread);
        connect(s.thread, &QThread::started, s.server, &MvQuillaryIPCServer::start);
        // Direct: the thread ends even while the main thread waits for it.
        connect(s.server, &MvQuillaryIPCServer::finished, s.thread, &QThread::quit, Qt::DirectConnection);
        if (&s == &m_requestServer)
            connect(s.server, &MvQuillaryIPCServer::clientDisconnected, this, &IPCManager::onRequestClientDisconnected);
        s.thread->start(QThread::InheritPriority);
    }
}

void IPCManager::close() {
    for (Server* s : {&m_requestManagerServer, &m_requestServer, &m_eventServer, &m_proxyEventServer})
        if (s->server) s->server->close();
}

void IPCManager::post(const QString& clientId, const QVariantMap& message) {
    if (m_eventServer.server) m_eventServer.server->post(clientId, message);
}

void IPCManager::broadcast(const QVariantMap& message) {
    if (m_eventServer.server) m_eventServer.server->broadcast(message);
}

bool IPCManager::send(const QString& clientId, const QVariantMap& message, QVariantMap& response) {
    if (!m_eventServer.server) return false;
    // The server gets a copy, so anything it writes into the map stays away from the caller's
    // message.
    QVariantMap stamped = message;
    return m_eventServer.server->send(clientId, stamped, response);
}

int IPCManager::connections() const {
    return m_requestServer.server ? m_requestServer.server->connections() : 0;
}

void IPCManager::onRequestClientDisconnected(const QString& clientId) {
    QYLOG(TRACE, QStringLiteral("IPCManager::onRequestClientDisconnected: client (%1) disconnect.").arg(clientId));
    // Both forms are emitted: one for listeners that need the client id, one for the deployment
    // mode connection made in start().
    emit clientDisconnected(clientId);
    emit clientDisconnected();
}

void IPCManager::setStoreReaders(std::shared_ptr<StoreReaders> readers) {
    m_storeReaders = std::move(readers);
    for (Server* s : {&m_requestManagerServer, &m_requestServer, &m_eventServer, &m_proxyEventServer}) {
        // A server that does not exist yet gets its route in start(), from the member stored
        // above.
        if (!s->server) continue;
        if (!m_storeReaders) {
            s->server->setHandlerRoute({});
            continue;
        }
        const std::shared_ptr<StoreReaders> readers = m_storeReaders;
        s->server->setHandlerRoute(
            [readers](const QVariantMap& message, qint64 uid) { return readers->readerFor(message, uid); });
    }
}
