#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QReadWriteLock>
#include <QVariantMap>

#include <memory>

class IPCMessageHandler;
class QThread;
class SdsHandler;

// Answers the document-store reads that any account may make (SdsAccessRule::
// admitsAnyCaller: LIST, VERSION and FIND of the machine-wide collections)
// for accounts other than root and the service's account on threads of their
// own, so that one account's long reads or scans never hold up the service's
// main thread, and so root's answers. Each such account is served by one
// reader thread (up to maxThreads; more accounts share them), one read at a
// time; its replies are cut as the main thread's would be
// (SdsAccessRule::restrictReply). Every member is thread-safe.
class StoreReaders {
public:
    // sds must stay valid until shutdown() (or the destructor) has returned.
    explicit StoreReaders(SdsHandler* sds, int maxThreads = 8);
    ~StoreReaders();  // shutdown()
    StoreReaders(const StoreReaders&) = delete;
    StoreReaders& operator=(const StoreReaders&) = delete;

    // The handler that answers message of the peer peerUid off the main
    // thread; null when the main thread answers it (a privileged or unknown
    // peer, anything but a read any caller may make, or after shutdown).
    IPCMessageHandler* readerFor(const QVariantMap& message, qint64 peerUid);
    // Ends the reader threads (a read under way finishes first); reads that
    // arrive afterwards get an empty reply. The readers stay valid objects.
    void shutdown();

    // True when message is a read that readerFor hands to a reader thread
    // for an unprivileged peer.
    static bool isOffloadedRead(const QVariantMap& message);

private:
    struct Shared {
        QReadWriteLock lock;
        SdsHandler* sds = nullptr;  // guarded by lock; null after shutdown
    };
    const int m_maxThreads;
    std::shared_ptr<Shared> m_shared;
    QMutex m_mutex;
    QList<QThread*> m_threads;              // guarded by m_mutex
    QList<IPCMessageHandler*> m_readers;    // one per thread, living there
    QHash<qint64, int> m_readerOfUid;       // guarded by m_mutex
    bool m_shutDown = false;                // guarded by m_mutex
};
