#pragma once

#include "ProductUpdatesRequest.h"
#include "TransactionRecord.h"
#include "TransactionStatistics.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class AssetManager;
class DownloadManager;
class InstallManager;
class QuillaryService;
class SettingManager;
struct ProxyInfo;

// One client's unit of work: a list of assets downloaded, then installed,
// together. Asks the download manager for each asset whose file is missing or
// outdated, hands the downloaded assets to the install manager, keeps the
// assets' states in the asset manager and reports its own state and progress
// through signals. Main thread only; nothing is owned but the timer and the
// product-updates request.
class Transaction : public QObject {
    Q_OBJECT
public:
    // Values travel to clients ("TRANSACTIONSTATECHANGED"); never renumber.
    enum State {
        New = 0,
        Scheduling = 1,
        Downloading = 2,
        PausingDownloads = 3,
        DownloadsPaused = 4,
        ResumingDownloads = 5,
        Downloaded = 6,
        InstallsQueued = 7,
        Installing = 8,
        PausingInstalls = 9,
        InstallsPaused = 10,
        ResumingInstalls = 11,
        Finished = 12,
        DownloadsCancelled = 13,
        InstallsCancelled = 14,
        Ended = 15,
    };
    // Install exit code after which the downloaded file is fetched again.
    static constexpr quint32 kRedownloadExitCode = 0x80630701u;
    static constexpr int kDiskSpaceError = 0x70000001;

    // None of the pointers is owned; service may be null (no product-updates
    // request can then be sent: downloads start at once).
    Transaction(const TransactionRecord& record, AssetManager* assets, SettingManager* settings,
                DownloadManager* downloads, InstallManager* installs, QuillaryService* service);
    ~Transaction() override;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void addAssetId(const QString& id) { m_assetIds.append(id); }
    void addOverlappingTransaction(Transaction* other);
    // id when the asset list holds it, else empty.
    QString findAssetId(const QString& id) const { return m_assetIds.contains(id) ? id : QString(); }
    bool holds(const QString& id) const { return m_assetIds.contains(id); }

    bool start();
    bool pause();
    bool resume();
    bool cancel();
    // Removes ids not in keep that an earlier listed asset requires.
    void pruneAssetIds(const QStringList& keep);
    TransactionStatistics statistics() const;
    void dump() const;

    QString id() const { return m_record.id; }
    QString clientId() const { return m_record.clientId; }
    QString installPath() const { return m_record.installPath; }
    QString contentPath() const { return m_record.contentPath; }
    bool isConfigurable() const { return m_record.configurable; }
    QString updateInfo() const { return m_updateInfo; }
    QStringList assetIds() const { return m_assetIds; }
    int state() const { return m_state; }
    QString locale() const;
    bool isProgressTimerActive() const { return m_timer.isActive(); }

    // Whether id is required, directly or through dependencies, by an asset
    // listed in list before id itself.
    bool isRequiredBefore(const QString& id, const QStringList& list) const;

signals:
    void downloadCompleted(const QString& id, const QString& output);
    void downloadAborted(const QString& id);
    void downloadProgressChange(const QString& id, qint64 bytesReceived, qint64 downloadSpeed, qint64 remainingTime,
                                qint64 totalBytes);
    void proxyAuthenticationRequired(ProxyInfo& proxy, bool& ok);
    void downloadError(const QString& id, int error, const QString& errorString);
    void downloadNetworkError(const QString& id, int error, const QString& errorString);
    void installCompleted(const QString& id, ulong exitCode);
    void installAborted(const QString& id, ulong exitCode);
    void installProgressChange(const QString& id, int progress);
    void installError(const QString& id, const QVariantMap& result);
    void transactionStateChanged(const QString& id, int state);
    void installStarted(const QString& id);

public slots:
    void onProductUpdatesRequestCompleted(const QString& updateInfo);
    void onDownloadStarted(const QString& id);
    void onDownloadCompleted(const QString& id, const QString& output);
    void onDownloadAborted(const QString& id);
    void onDownloadProgressChange(const QString& id, qint64 bytesReceived, qint64 downloadSpeed, qint64 remainingTime,
                                  qint64 totalBytes);
    void onProxyAuthenticationRequired(ProxyInfo& proxy, bool& ok);
    void onDownloadError(const QString& id, int error, const QString& errorString);
    void onDownloadNetworkError(const QString& id, int error, const QString& errorString);
    void onInstallStarted(const QString& id);
    void onInstallCompleted(const QString& id, const QVariantMap& result);
    void onInstallAborted(const QString& id, ulong exitCode);
    void onInstallProgressChange(const QString& id, int progress);
    void onInstallError(const QString& id, const QVariantMap& result);
    void onTimeout();

private:
    bool scheduleDownloads();
    void createInstalls();
    void afterDownloadsCurrent();
    void addSkippedUpdates(const QStringList& skipped);
    void setState(int state);
    void setAssetState(const QString& id, int state);
    // The asset's state, or -100 when the asset is unknown.
    int assetState(const QString& id) const;
    QStringList assetsWhere(bool (*test)(int)) const;
    bool isHeldByOverlappingTransaction(const QString& id) const;
    bool allDownloadsCurrent() const;
    bool allAssetsDone() const;
    bool hasActiveAssets() const;

    TransactionRecord m_record;
    int m_state = New;
    QStringList m_assetIds;
    // Guarded: an overlapping transaction may end and be deleted first.
    QHash<QString, QPointer<Transaction>> m_overlapping;
    QString m_updateInfo;
    AssetManager* m_assets = nullptr;
    DownloadManager* m_downloads = nullptr;
    InstallManager* m_installs = nullptr;
    QuillaryService* m_service = nullptr;
    SettingManager* m_settings = nullptr;
    ProductUpdatesRequest m_productUpdates;
    QHash<QString, qint64> m_bytesReceived;
    QHash<QString, qint64> m_downloadSpeed;
    QHash<QString, qint64> m_remainingTime;
    QHash<QString, qint64> m_totalBytes;
    QTimer m_timer;
};
