#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <functional>

class Download;
class SettingManager;
class TransactionManager;
struct ProxyInfo;

// The service's package downloads: places each package in its client's
// download folder (<location>/<asset id>/<file name of the url>), refuses a
// download when the disk lacks room, lets at most MaxActiveDownloadCount
// downloads transfer at once, starts waiting ones when a slot frees, pauses,
// resumes and cancels them for the transactions, follows the network state,
// copies finished packages to the client's share through the per-user proxy
// and routes the proxy's copy reports to their download.
//
// Slots are counted per download: a download holds at most one, takes it when
// it starts transferring and gives it back when it is paused, cancelled,
// finished or released; a download that only waited gives back nothing.
// Main thread only.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoTransaction = -1;
    static constexpr int kDiskSpaceError = 0x70000001;
    static constexpr int kLocalFileError = 0x70000002;
    static constexpr std::uint64_t kDiskReserve = 20971520;  // 20 MiB beyond the package

    // Neither pointer is owned; settings may be null in tests (3 slots, no shares).
    DownloadManager(TransactionManager* transactions, SettingManager* settings);
    ~DownloadManager() override;
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // 0 (created, not started), kNoTransaction, kDiskSpaceError, or
    // kLocalFileError when the download folder cannot be made safely.
    virtual int createDownload(const QString& clientId, const QString& url, const QString& assetId, qint64 size);
    bool checkForDiskSpace(const QString& path, qint64 size);
    virtual void startDownloads(const QStringList& ids);
    virtual void pauseDownloads(const QStringList& ids);
    virtual void cancelDownloads(const QStringList& ids);
    virtual void releaseDownload(const QString& id);
    virtual void finishDownload(const QString& id);
    void startWaitingDownloads();
    void deleteDownload(const QString& id);
    Download* findDownload(const QString& id) const;
    virtual void copyToShare(const QString& localFile, const QString& assetId, const QString& clientId);
    // Messages of the per-user proxy for the download manager ("COPYFROMSHARE",
    // "COPYTOSHARE"); reply: the message with Status "SUCCESS" and, for a copy
    // that is to stop, "Action" "Abort".
    void processProxyEvent(const QVariantMap& message, QVariantMap& reply);
    void dumpDownloads(const QString& prefix) const;

    // The target of a download: <location>/<asset id>/<last part of url>.
    // Empty when the location is empty or the asset id or file name could
    // leave the folder.
    static QString targetPath(const QString& location, const QString& assetId, const QString& url);
    // The client's download folder as a local path (Windows paths mapped).
    QString downloadFolder(const QString& clientId) const;

    bool isOnline() const { return m_online; }
    int slotsInUse() const { return m_slotHolders.size(); }
    int maxSlots() const { return m_maxSlots; }
    int downloadCount() const { return m_downloads.size(); }

    // Test seams: the free-space query (WinHelper::HasFreeDiskSpace) and
    // the connectivity check (MvNetworkAccessMgr::IsNetworkConnected).
    void setFreeSpaceCheck(std::function<std::uint64_t(const QString&, std::uint64_t)> check);
    void setConnectivityCheck(std::function<bool()> check);

signals:
    void networkStatusChanged(bool online);
    void proxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok);

public slots:
    void onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok);
    void onDownloadLocationChanged(const QString& location);
    void onTimeout();
    void onProxyFinished();

private:
    bool takeSlot(const QString& id);
    void releaseSlot(const QString& id);
    void startDownload(Download* download);
    void followNetwork(bool online);

    TransactionManager* m_transactions = nullptr;
    SettingManager* m_settings = nullptr;
    int m_maxSlots = 3;
    QSet<QString> m_slotHolders;
    bool m_online = true;
    QTimer m_timer;
    QList<Download*> m_downloads;
    QMutex m_mutex;
    std::function<std::uint64_t(const QString&, std::uint64_t)> m_freeSpace;
    std::function<bool()> m_isOnline;
};
