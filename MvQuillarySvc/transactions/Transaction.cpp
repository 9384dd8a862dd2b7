#include "Transaction.h"

#include "AssetManager.h"
#include "Download.h"
#include "DownloadManager.h"
#include "InstallManager.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SettingManager.h"
#include "ZelReader.h"

#include <QDir>
#include <QFile>

namespace {
// Asset states of the download and install paths.
constexpr int kSeen = 1;
constexpr int kDownloadQueued = 2;
constexpr int kDownloading = 3;
constexpr int kDownloadPaused = 4;
constexpr int kDownloaded = 7;
constexpr int kInstallPaused = 11;
constexpr int kUnknown = -100;
}  // namespace

Transaction::Transaction(const TransactionRecord& record, AssetManager* assets, SettingManager* settings,
                         DownloadManager* downloads, InstallManager* installs, QuillaryService* service)
    : m_record(record),
      m_assets(assets),
      m_downloads(downloads),
      m_installs(installs),
      m_service(service),
      m_settings(settings),
      m_productUpdates(service) {
    connect(&m_productUpdates, &ProductUpdatesRequest::completed, this, &Transaction::onProductUpdatesRequestCompleted);
    if (m_assets)
        m_productUpdates.setAssetLookup([this](const QString& id) -> std::optional<Asset> {
            const Asset* asset = m_assets->findAsset(id);
            return asset ? std::optional<Asset>(*asset) : std::nullopt;
        });
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &Transaction::onTimeout, Qt::UniqueConnection);
}

Transaction::~Transaction() = default;

void Transaction::addOverlappingTransaction(Transaction* other) {
    if (other && !m_overlapping.contains(other->id())) m_overlapping.insert(other->id(), other);
}

QString Transaction::locale() const { return m_settings ? m_settings->getLocale(m_record.clientId) : QString(); }

void Transaction::dump() const {
    QYLOG(TRACE, QStringLiteral("Transaction+ %1 (%2): %3")
                     .arg(m_record.id, QString::number(m_assetIds.size()), m_assetIds.join(QStringLiteral(", "))));
}

void Transaction::setState(int state) {
    m_state = state;
    emit transactionStateChanged(m_record.id, state);
}

void Transaction::setAssetState(const QString& id, int state) {
    if (m_assets && m_assets->findAsset(id)) m_assets->setAssetState(id, state);
}

int Transaction::assetState(const QString& id) const {
    const Asset* asset = m_assets ? m_assets->findAsset(id) : nullptr;
    return asset ? asset->state() : kUnknown;
}

QStringList Transaction::assetsWhere(bool (*test)(int)) const {
    QStringList ids;
    for (const QString& id : m_assetIds) {
        const int state = assetState(id);
        if (state != kUnknown && test(state)) ids << id;
    }
    return ids;
}

bool Transaction::isHeldByOverlappingTransaction(const QString& id) const {
    for (const QPointer<Transaction>& t : m_overlapping)
        if (t && !t->findAssetId(id).isEmpty()) return true;
    return false;
}

bool Transaction::allDownloadsCurrent() const {
    for (const QString& id : m_assetIds) {
        const Asset* asset = m_assets ? m_assets->findAsset(id) : nullptr;
        if (asset && !asset->isDownloadedFileCurrent()) return false;
    }
    return true;
}

bool Transaction::allAssetsDone() const { return assetsWhere([](int s) { return s < 12; }).isEmpty(); }

bool Transaction::hasActiveAssets() const {
    return !assetsWhere([](int s) { return s == 2 || s == 3 || s == 4 || s == 9 || s == 10 || s == 11; }).isEmpty();
}

// ---- Start and downloads

bool Transaction::start() {
    QList<Asset*> products;
    if (m_record.installUpdates && m_assets)
        for (const QString& id : m_assetIds)
            if (Asset* asset = m_assets->findAsset(id); asset && asset->isProduct()) products << asset;
    if (!products.isEmpty() && m_service) {
        // Downloads wait for the reply (completed also reports a failure).
        m_productUpdates.sendRequest(m_record.clientId, products);
        return true;
    }
    scheduleDownloads();
    return true;
}

void Transaction::onProductUpdatesRequestCompleted(const QString& updateInfo) {
    if (!updateInfo.isEmpty()) m_updateInfo = updateInfo;
    scheduleDownloads();
}

bool Transaction::scheduleDownloads() {
    if (m_state != New) return false;
    setState(Scheduling);
    QStringList toStart;
    const QStringList ids = m_assetIds;
    for (const QString& id : ids) {
        const Asset* found = m_assets ? m_assets->findAsset(id) : nullptr;
        if (!found) continue;
        const Asset asset = *found;  // the map may change below
        if (asset.isDownloadedFileCurrent()) {
            setAssetState(id, kDownloaded);
            if (m_settings && m_settings->useSharedStorage(m_record.clientId))
                m_downloads->copyToShare(QDir::toNativeSeparators(asset.downloadedFile()), id, m_record.clientId);
            continue;
        }
        if (!isHeldByOverlappingTransaction(id)) setAssetState(id, kSeen);
        const int result = m_downloads->createDownload(m_record.clientId, asset.downloadUrl(), id, asset.fileSize());
        if (result == 0) {
            if (Download* download = m_downloads->findDownload(id)) download->setExpectedSha256(asset.fileSha256());
            setAssetState(id, kDownloadQueued);
            toStart << id;
        } else if (result == kDiskSpaceError) {
            emit downloadError(id, kDiskSpaceError, QStringLiteral("Create Download Failure, Disk Space is not enough"));
            cancel();
        }
    }
    if (allDownloadsCurrent()) {
        afterDownloadsCurrent();
        return true;
    }
    // A cancelled transaction starts nothing.
    if (m_state == Scheduling) m_downloads->startDownloads(toStart);
    return true;
}

void Transaction::afterDownloadsCurrent() {
    setState(Downloaded);
    if (m_record.deployment == 1)
        setState(Finished);
    else
        createInstalls();
}

void Transaction::onDownloadStarted(const QString& id) {
    if (m_state == DownloadsCancelled || m_state == Ended || assetState(id) == kUnknown) return;
    setAssetState(id, kDownloading);
    if (m_state != Downloading) setState(Downloading);
    if (!m_timer.isActive()) m_timer.start();
}

void Transaction::onDownloadProgressChange(const QString& id, qint64 bytesReceived, qint64 downloadSpeed,
                                           qint64 remainingTime, qint64 totalBytes) {
    m_bytesReceived.insert(id, bytesReceived);
    m_downloadSpeed.insert(id, downloadSpeed);
    m_remainingTime.insert(id, remainingTime);
    m_totalBytes.insert(id, totalBytes);
}

void Transaction::onTimeout() {
    if (m_state > ResumingDownloads) return;
    const TransactionStatistics s = statistics();
    emit downloadProgressChange(m_record.id, s.bytesReceived, s.downloadSpeed, s.remainingTime, s.totalBytes);
}

void Transaction::onDownloadCompleted(const QString& id, const QString& output) {
    m_downloads->finishDownload(id);
    if (assetState(id) == kUnknown) return;
    m_assets->setAssetValue(id, QStringLiteral("downloadedFile"), QDir::toNativeSeparators(output));
    setAssetState(id, kDownloaded);
    emit downloadCompleted(id, output);
    // A download that completes after a cancel, or after the installs were
    // queued, queues nothing (again).
    if (m_state >= Downloaded) return;
    if (allDownloadsCurrent()) afterDownloadsCurrent();
}

void Transaction::onDownloadAborted(const QString& id) {
    m_downloads->releaseDownload(id);
    emit downloadAborted(id);
    cancel();
}

void Transaction::onDownloadError(const QString& id, int error, const QString& errorString) {
    emit downloadError(id, error, errorString);
    cancel();
}

void Transaction::onDownloadNetworkError(const QString& id, int error, const QString& errorString) {
    emit downloadNetworkError(id, error, errorString);
    cancel();
}

void Transaction::onProxyAuthenticationRequired(ProxyInfo& proxy, bool& ok) { emit proxyAuthenticationRequired(proxy, ok); }

// ---- Pause, resume, cancel

bool Transaction::pause() {
    if (m_state == New || m_state == Scheduling || m_state == Downloading) {
        const QStringList ids = assetsWhere([](int s) { return s < 7; });
        if (!ids.isEmpty()) {
            setState(PausingDownloads);
            m_downloads->pauseDownloads(ids);
            setState(DownloadsPaused);
        }
    } else if (m_state == Downloaded || m_state == InstallsQueued || m_state == Installing) {
        const QStringList ids = assetsWhere([](int s) { return s < 12; });
        if (!ids.isEmpty()) {
            setState(PausingInstalls);
            m_installs->pauseInstalls(ids, false);
            setState(InstallsPaused);
        }
    }
    m_timer.stop();
    return true;
}

bool Transaction::resume() {
    if (m_state == DownloadsPaused) {
        const QStringList ids = assetsWhere([](int s) { return s == kDownloadPaused; });
        if (!ids.isEmpty()) {
            setState(ResumingDownloads);
            m_downloads->startDownloads(ids);
        }
    } else if (m_state == InstallsPaused) {
        const QStringList ids = assetsWhere([](int s) { return s == kInstallPaused; });
        if (!ids.isEmpty()) {
            setState(ResumingInstalls);
            m_installs->resumeInstalls(ids);
            setState(InstallsQueued);
        }
    }
    return true;
}

bool Transaction::cancel() {
    if (m_state == Finished || m_state == DownloadsCancelled || m_state == InstallsCancelled || m_state == Ended)
        return true;
    if (m_state < Downloaded) {
        const QStringList ids = assetsWhere([](int s) { return s < 5 || s == kDownloaded; });
        if (!ids.isEmpty()) {
            setState(DownloadsCancelled);
            m_downloads->cancelDownloads(ids);
        }
    } else {
        const QStringList ids = assetsWhere([](int s) { return s < 12; });
        if (!ids.isEmpty()) {
            setState(InstallsCancelled);
            m_installs->cancelInstalls(ids);
        }
    }
    m_timer.stop();
    setState(Ended);
    return true;
}

// ---- Figures

TransactionStatistics Transaction::statistics() const {
    TransactionStatistics s;
    for (const QString& id : m_assetIds) {
        const int state = assetState(id);
        if (state == kUnknown) continue;
        if (state < 3) {
            ++s.pending;
        } else if (state == 3) {
            ++s.downloading;
            s.downloadSpeed += m_downloadSpeed.value(id);
        } else if (state == 4) {
            ++s.paused;
        } else if (state == 10) {
            ++s.installing;
        } else if (state == 7 || state == 8 || state == 9 || state == 11) {
            ++s.installQueued;
        }
        s.bytesReceived += m_bytesReceived.value(id);
        s.totalBytes += m_totalBytes.value(id);
    }
    s.bytesRemaining = s.totalBytes - s.bytesReceived;
    s.remainingTime = TransactionStatistics::remainingFor(s.bytesRemaining, s.downloadSpeed);
    s.assetCount = m_assetIds.size();
    return s;
}

// ---- Pruning

void Transaction::pruneAssetIds(const QStringList& keep) {
    QStringList kept;
    for (const QString& id : m_assetIds)
        if (keep.contains(id) || !isRequiredBefore(id, m_assetIds)) kept << id;
    m_assetIds = kept;
}

bool Transaction::isRequiredBefore(const QString& id, const QStringList& list) const {
    // Each dependency list is expanded once in one evaluation (they may run in a cycle).
    QSet<QString> expanded;
    std::function<bool(const QStringList&, bool)> walk = [&](const QStringList& ids, bool stopAtSelf) -> bool {
        for (const QString& entry : ids) {
            if (stopAtSelf && entry == id) return false;
            const Asset* asset = m_assets ? m_assets->findAsset(entry) : nullptr;
            if (!asset) continue;
            const QStringList deps = asset->value(QStringLiteral("dependency")).toStringList();
            if (deps.contains(id)) return true;
            if (expanded.contains(entry)) continue;
            expanded.insert(entry);
            if (walk(deps, false)) return true;
        }
        return false;
    };
    return walk(list, true);
}
