#include "StoreReaders.h"

#include "IPCMessageHandler.h"
#include "PeerIdentity.h"
#include "SdsAccessRule.h"
#include "SdsHandler.h"
#include "localsockets/AccountLedger.h"

#include <QReadLocker>
#include <QWriteLocker>
#include <QThread>

namespace {

// One account's reads, answered on the thread it lives on.
class StoreReader : public IPCMessageHandler {
public:
    explicit StoreReader(std::function<void(const QVariantMap&, QVariantMap&)> answer) : m_answer(std::move(answer)) {}
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override { m_answer(message, result); }

private:
    std::function<void(const QVariantMap&, QVariantMap&)> m_answer;
};

}  // namespace

StoreReaders::StoreReaders(SdsHandler* sds, int maxThreads)
    : m_maxThreads(qMax(1, maxThreads)), m_shared(std::make_shared<Shared>()) {
    m_shared->sds = sds;
}

StoreReaders::~StoreReaders() {
    shutdown();
    QMutexLocker lock(&m_mutex);
    for (IPCMessageHandler* reader : std::as_const(m_readers)) delete reader;
    for (QThread* thread : std::as_const(m_threads)) delete thread;
}

bool StoreReaders::isOffloadedRead(const QVariantMap& message) {
    return SdsAccessRule::admitsAnyCaller(message) && !message.contains(QStringLiteral("_REQUEST"));
}

IPCMessageHandler* StoreReaders::readerFor(const QVariantMap& message, qint64 peerUid) {
    if (peerUid < 0 || AccountLedger::instance().isPrivileged(peerUid) || !isOffloadedRead(message)) return nullptr;
    QMutexLocker lock(&m_mutex);
    if (m_shutDown) return nullptr;
    auto it = m_readerOfUid.constFind(peerUid);
    if (it != m_readerOfUid.constEnd()) return m_readers.at(*it);
    if (m_readers.size() < m_maxThreads) {
        const std::shared_ptr<Shared> shared = m_shared;
        auto* reader = new StoreReader([shared](const QVariantMap& request, QVariantMap& reply) {
            QReadLocker read(&shared->lock);
            if (!shared->sds) return;
            shared->sds->process(request, reply);
            SdsAccessRule::restrictReply(request, reply);
            reply.remove(PeerIdentity::kPeerUidKey);
            reply.remove(PeerIdentity::kPeerPidKey);
        });
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("StoreReader%1").arg(m_readers.size()));
        reader->moveToThread(thread);
        thread->start();
        m_readers.append(reader);
        m_threads.append(thread);
    }
    const int index = static_cast<int>(m_readerOfUid.size() % m_readers.size());
    m_readerOfUid.insert(peerUid, index);
    return m_readers.at(index);
}

void StoreReaders::shutdown() {
    {
        QMutexLocker lock(&m_mutex);
        if (m_shutDown) return;
        m_shutDown = true;
    }
    {
        QWriteLocker write(&m_shared->lock);  // waits for a read under way
        m_shared->sds = nullptr;
    }
    QMutexLocker lock(&m_mutex);
    for (QThread* thread : std::as_const(m_threads)) {
        thread->quit();
        thread->wait();
    }
}
