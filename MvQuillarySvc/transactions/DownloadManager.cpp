#include "DownloadManager.h"

#include "Download.h"
#include "Logging.h"
#include "MvNetworkAccessMgr.h"
#include "MvQuillaryUtil.h"
#include "ProxyLauncher.h"
#include "SettingManager.h"
#include "TransactionManager.h"
#include "Transaction.h"
#include "MvQuillarySvcUtil.h"
#include "WinHelper.h"
#include "users/UserInfo.h"
#include "roots/KnownFolders.h"
#include "files/DirectoryHandle.h"
#include "process/FileSystemIdentity.h"
#include "process/UserAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {
constexpr int kDownloadQueued = 2;
constexpr int kDownloadPaused = 4;
constexpr int kDownloadCancelled = 5;
constexpr int kDownloadGone = 6;
constexpr int kOnlinePollMs = 10000;
constexpr int kOfflinePollMs = 1000;

// A folder the service may write packages into: a real folder (not a link)
// that only its owner may change, owned by the service's own account, root
// or (alsoOwner) the client's user whose proxy copies packages into it.
bool isSafeFolder(const struct stat& st, uid_t alsoOwner) {
    if (!S_ISDIR(st.st_mode)) return false;
    const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0 || st.st_uid == alsoOwner;
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Makes (with missing parents) and opens the client's download folder with
// the client's own file-system identity, so that the kernel checks the
// client's rights on every step: the service makes nothing where the client
// could not, and writes only into a folder the client may write. The last
// step is never a link. A service that is not root, or a client of the
// service's own account, works with its own identity.
std::shared_ptr<DirectoryHandle> openLocationAsClient(const QString& location, uid_t uid, QString& why) {
    FileSystemIdentity identity;
    if (uid != static_cast<uid_t>(-1) && uid != ::geteuid() && ::geteuid() == 0) {
        UserAccount account;
        int code = 0;
        if (!UserAccount::lookup(uid, account, code) || !identity.assume(account, code)) {
            why = QStringLiteral("cannot act as uid %1: %2").arg(uid).arg(errnoText(code));
            return nullptr;
        }
    }
    QDir().mkpath(location);
    // A location that is a link of the client's own resolves, as the client,
    // to its folder; that folder is then opened once without following links.
    const QString resolved = QFileInfo(location).canonicalFilePath();
    int error = 0;
    auto folder = std::make_shared<DirectoryHandle>(DirectoryHandle::open(resolved.isEmpty() ? location : resolved, error));
    if (folder->isValid() && ::faccessat(folder->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) error = errno;
    int ignored = 0;
    identity.revert(ignored);
    if (!folder->isValid() || error != 0) {
        why = QStringLiteral("the client may not write %1: %2").arg(location, errnoText(error));
        return nullptr;
    }
    return folder;
}
}  // namespace

DownloadManager::DownloadManager(TransactionManager* transactions, SettingManager* settings)
    : m_transactions(transactions),
      m_settings(settings),
      m_freeSpace([](const QString& path, std::uint64_t required) { return WinHelper::HasFreeDiskSpace(path, required); }),
      m_isOnline(&MvNetworkAccessMgr::IsNetworkConnected) {
    m_maxSlots = m_settings ? qMax(1, m_settings->getMaxActiveDownloadCount()) : 3;
    connect(&m_timer, &QTimer::timeout, this, &DownloadManager::onTimeout, Qt::UniqueConnection);
    m_timer.start(kOnlinePollMs);
}

DownloadManager::~DownloadManager() {
    QMutexLocker lock(&m_mutex);
    for (Download* d : m_downloads) {
        d->disconnect();
        delete d;
    }
    m_downloads.clear();
}

void DownloadManager::setFreeSpaceCheck(std::function<std::uint64_t(const QString&, std::uint64_t)> check) {
    m_freeSpace = std::move(check);
}

void DownloadManager::setConnectivityCheck(std::function<bool()> check) {
    m_isOnline = std::move(check);
    for (Download* d : m_downloads) d->setConnectivityCheck(m_isOnline);
}

QString DownloadManager::downloadFolder(const QString& clientId) const {
    const QString location = m_settings ? m_settings->getDownloadLocation(clientId) : QString();
    return location.isEmpty() ? QString() : KnownFolders::fromWindowsPath(location);
}

QString DownloadManager::targetPath(const QString& location, const QString& assetId, const QString& url) {
    const QString name = Asset::packageFileName(url);
    if (location.isEmpty() || !Asset::isValidId(assetId) || name.isEmpty()) return QString();
    return MvQuillaryUtil::pathAppend(MvQuillaryUtil::pathAppend(location, assetId), name);
}

int DownloadManager::createDownload(const QString& clientId, const QString& url, const QString& assetId, qint64 size) {
    const QList<Transaction*> holding = m_transactions->transactionsHoldingAsset(assetId);
    if (holding.isEmpty()) {
        deleteDownload(assetId);
        QYLOG(ERROR, QStringLiteral("DownloadManager::createDownload: failed to find transaction for %1").arg(assetId));
        return kNoTransaction;
    }
    deleteDownload(assetId);
    const QString location = downloadFolder(clientId);
    const QString target = targetPath(location, assetId, url);
    if (target.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("DownloadManager::createDownload: no safe target for %1 (%2) in %3")
                         .arg(assetId, url, location));
        return kLocalFileError;
    }
    const bool shared = m_settings && m_settings->useSharedStorage(clientId);
    uid_t clientUid = static_cast<uid_t>(-1);
    // Without an account the client has no INI of its own, so the folder is
    // the service's default one; in deployment mode it is the image's.
    if (m_settings && (m_settings->isDeploymentMode() || !m_settings->clientAccount(clientId, clientUid)))
        clientUid = static_cast<uid_t>(-1);
    QString why;
    const std::shared_ptr<DirectoryHandle> locationFolder = openLocationAsClient(location, clientUid, why);
    if (!locationFolder) {
        QYLOG(ERROR, QStringLiteral("DownloadManager::createDownload: %1").arg(why));
        return kLocalFileError;
    }
    const QString assetFolder = QFileInfo(target).absolutePath();
    bool created = false;
    int error = 0;
    std::shared_ptr<DirectoryHandle> folder;
    if (locationFolder->makeFolder(assetId, 0755, created, error))
        folder = std::make_shared<DirectoryHandle>(locationFolder->openFolder(assetId, error));
    struct stat st {};
    if (!folder || !folder->isValid() || !folder->stat(st, error) || !isSafeFolder(st, shared ? clientUid : static_cast<uid_t>(-1))) {
        QYLOG(ERROR, QStringLiteral("DownloadManager::createDownload: %1 is not a folder only the service may change")
                         .arg(assetFolder));
        return kLocalFileError;
    }
    if (created && shared && clientUid != static_cast<uid_t>(-1) && ::geteuid() == 0) {
        // The user's proxy copies the package from the share into this
        // folder: the one the service has just made becomes the user's (the
        // service opens nothing in it through a link).
        if (::fchown(folder->fd(), clientUid, static_cast<gid_t>(-1)) != 0)
            QYLOG(WARN, QStringLiteral("DownloadManager::createDownload: %1 cannot be given to its user").arg(assetFolder));
    }
    if (!checkForDiskSpace(target, size)) {
        QYLOG(WARN, QStringLiteral("DownloadManager::createDownload: checkForDiskSpace failed (%1: %2 bytes)")
                        .arg(target, QString::number(size)));
        return kDiskSpaceError;
    }
    auto* download = new Download(clientId, assetId, url, target, location, m_settings, true);
    download->setFolder(folder);
    download->setConnectivityCheck(m_isOnline);
    download->setExpectedSize(size);
    download->setLaunchedProcesses(m_transactions->launchedProcesses());
    {
        QMutexLocker lock(&m_mutex);
        m_downloads.append(download);
    }
    Transaction* t = holding.first();
    connect(download, &Download::started, t, &Transaction::onDownloadStarted);
    connect(download, &Download::completed, t, &Transaction::onDownloadCompleted);
    connect(download, &Download::aborted, t, &Transaction::onDownloadAborted);
    connect(download, &Download::progressChange, t, &Transaction::onDownloadProgressChange);
    connect(download, &Download::error, t, &Transaction::onDownloadError);
    connect(download, &Download::networkError, t, &Transaction::onDownloadNetworkError);
    dumpDownloads(QStringLiteral("createDownload"));
    return 0;
}

bool DownloadManager::checkForDiskSpace(const QString& path, qint64 size) {
    const std::uint64_t wanted = static_cast<std::uint64_t>(qMax<qint64>(0, size)) + kDiskReserve;
    const std::uint64_t shortfall = m_freeSpace ? m_freeSpace(path, wanted) : 0;
    if (shortfall != 0) {
        QYLOG(WARN, QStringLiteral("DownloadManager::checkForDiskSpace: extraRequiredSpace=%1").arg(shortfall));
        return false;
    }
    return true;
}

bool DownloadManager::takeSlot(const QString& id) {
    if (m_slotHolders.contains(id)) return true;
    if (m_slotHolders.size() >= m_maxSlots) return false;
    m_slotHolders.insert(id);
    return true;
}

void DownloadManager::releaseSlot(const QString& id) { m_slotHolders.remove(id); }

void DownloadManager::startDownload(Download* download) {
    if (download->start(true) != 0) releaseSlot(download->assetId());
}

void DownloadManager::startDownloads(const QStringList& ids) {
    for (const QString& id : ids) {
        Download* d = findDownload(id);
        if (!d || (d->state() != Download::Waiting && d->state() != Download::Paused)) continue;
        if (takeSlot(id)) {
            startDownload(d);
        } else {
            d->setWaiting();
            m_transactions->setAssetState(id, kDownloadQueued);
        }
    }
}

void DownloadManager::startWaitingDownloads() {
    const QList<Download*> downloads = m_downloads;
    for (Download* d : downloads)
        if (d->state() == Download::Waiting && m_online && takeSlot(d->assetId())) startDownload(d);
}

void DownloadManager::pauseDownloads(const QStringList& ids) {
    for (const QString& id : ids) {
        Download* d = findDownload(id);
        if (!d) continue;
        d->pause(true);
        m_transactions->setAssetState(id, kDownloadPaused);
        releaseSlot(id);
    }
    startWaitingDownloads();
}

void DownloadManager::cancelDownloads(const QStringList& ids) {
    for (const QString& id : ids) {
        if (Download* d = findDownload(id)) {
            d->abort();
            m_transactions->setAssetState(id, kDownloadCancelled);
        } else {
            m_transactions->setAssetState(id, kDownloadGone);
        }
    }
}

void DownloadManager::releaseDownload(const QString& id) {
    deleteDownload(id);
    releaseSlot(id);
    startWaitingDownloads();
}

void DownloadManager::finishDownload(const QString& id) {
    Download* d = findDownload(id);
    if (!d) return;
    if (m_settings && m_settings->useSharedStorage(d->clientId()) && !d->isCopying())
        copyToShare(d->finalFileName(), id, d->clientId());
    deleteDownload(id);
    releaseSlot(id);
    startWaitingDownloads();
}

void DownloadManager::deleteDownload(const QString& id) {
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_downloads.size(); ++i) {
        Download* d = m_downloads.at(i);
        if (d->assetId() != id) continue;
        d->disconnect();
        d->deleteLater();
        m_downloads.removeAt(i);
        QYLOG(TRACE, QStringLiteral("DownloadManager::deleteDownload: %1 (%2)").arg(id, QString::number(d->state())));
        return;
    }
}

Download* DownloadManager::findDownload(const QString& id) const {
    for (Download* d : m_downloads)
        if (d->assetId() == id) return d;
    return nullptr;
}

void DownloadManager::onTimeout() {
    const bool online = m_isOnline ? m_isOnline() : true;
    if (online == m_online) return;
    m_online = online;
    emit networkStatusChanged(online);
    followNetwork(online);
    m_timer.start(online ? kOnlinePollMs : kOfflinePollMs);
}

// The downloads follow the network: while it is gone transfers count as
// paused; when it returns, those (not the ones their transaction paused)
// resume in their slots, and waiting ones start as slots allow.
void DownloadManager::followNetwork(bool online) {
    const QList<Download*> downloads = m_downloads;
    for (Download* d : downloads) {
        if (!online) {
            d->onNetworkStatusChanged(false);
        } else if ((d->state() == Download::Transferring || d->state() == Download::Paused) && !d->isPausedByRequest() &&
                   takeSlot(d->assetId())) {
            d->onNetworkStatusChanged(true);
        }
    }
    if (online) startWaitingDownloads();
}

void DownloadManager::copyToShare(const QString& localFile, const QString& assetId, const QString& clientId) {
    const QString unc = m_settings ? m_settings->getUNCLocation(clientId) : QString();
    if (unc.isEmpty()) return;
    const QString share = KnownFolders::fromWindowsPath(unc);
    const QString sharePath = QDir::toNativeSeparators(
        MvQuillaryUtil::pathAppend(MvQuillaryUtil::pathAppend(share, assetId), QFileInfo(localFile).fileName()));
    const QStringList arguments =
        ProxyLauncher::argumentsForCopy(clientId, QStringLiteral("0"), localFile, sharePath,
                                        ProxyLauncher::CopyDirection::ToShare, m_settings->isVerboseLogging());
    auto* launcher =
        new ProxyLauncher(ProxyLauncher::proxyProgramPath(), clientId, arguments, m_transactions->launchedProcesses());
    auto* thread = new QThread;
    launcher->moveToThread(thread);
    connect(launcher, &ProxyLauncher::finished, this, &DownloadManager::onProxyFinished, Qt::QueuedConnection);
    connect(launcher, &ProxyLauncher::finished, thread, &QThread::quit);
    connect(launcher, &ProxyLauncher::finished, launcher, &QObject::deleteLater);
    connect(thread, &QThread::started, launcher, &ProxyLauncher::run);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void DownloadManager::onProxyFinished() { QYLOG(ERROR, QStringLiteral("DownloadManager::onProxyFinished: ")); }

void DownloadManager::processProxyEvent(const QVariantMap& message, QVariantMap& reply) {
    reply = message;
    reply.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
    if (message.value(QStringLiteral("_MESSAGE")).toString() == QLatin1String("COPYFROMSHARE"))
        if (Download* d = findDownload(message.value(QStringLiteral("ID")).toString())) d->processProxyEvent(message, reply);
}

void DownloadManager::dumpDownloads(const QString& prefix) const {
    if (Logging::instance().getLoggingLevel() > DEBUG) return;
    QYLOG(DEBUG, QStringLiteral("%1 dumps donwloads...").arg(prefix));
    for (const Download* d : m_downloads) d->dump();
}

void DownloadManager::onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok) {
    emit proxyAuthenticationRequired(proxyInfo, ok);
}

void DownloadManager::onDownloadLocationChanged(const QString&) {}
