#pragma once

#include "ProxyInfo.h"
#include "QuillaryServiceRequestHandler.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <sys/types.h>

#include <memory>

class IPCManager;
class QuillaryService;

// The service's one owner of configuration: its settings file (machine-wide,
// or inside the deployment image in deployment mode), the INI files that
// clients register, the service version and the service locale. Serves the
// request "SETTINGCHANGE"; everything else is called directly by the other
// components. Lives and is called on the service's main thread only. A
// missing file, key or unreadable value yields the documented default.
class SettingManager : public QObject, public QuillaryServiceRequestHandler {
    Q_OBJECT
public:
    // Opens the settings file: in deployment mode
    // <folder of the `deployment` switch>/Updates/MvQuillarySvc.ini (gaining
    // DownloadManager/Location = <folder>/Updates when it has none), else
    // <common application data>/Melverin/Melverin Quillary Service.ini.
    // Reads the version from the program folder's "update.ini" and picks the
    // service locale from the system locale. ipcManager is not owned; may be null.
    SettingManager(bool deploymentMode, IPCManager* ipcManager);
    // True in deployment mode: the download folder is the image's (a
    // machine setting), not one a client names.
    bool isDeploymentMode() const { return m_deploymentMode; }
    ~SettingManager() override;  // unregisters from the service it registered with
    SettingManager(const SettingManager&) = delete;
    SettingManager& operator=(const SettingManager&) = delete;

    // QuillaryServiceRequestHandler: "SETTINGCHANGE" only.
    void registerRequests(QuillaryService* service) override;
    // Reply: the request without `_DATA`, Status "SUCCESS" or "ERROR";
    // another request name gets "NOTIMPLEMENTED", ID "-2", ErrorCode 3.
    void process(const QVariantMap& request, QVariantMap& response) override;
    // Applies the `_DATA` of a "SETTINGCHANGE"; false (reply Status "ERROR",
    // nothing stored) without `_DATA`, and for the machine-wide changes
    // (autoSelfUpdateSettingChanged, InstallUpdatesSettingChanged) from a peer
    // that is neither root nor the service's account (reply ErrorCode 11).
    bool processSettingChange(const QVariantMap& request, QVariantMap& reply);

    // ---- The settings file
    bool isVerboseLogging() const;  // LoggingLevel (default 2) == 0
    bool isAutoSelfUpdate() const;  // AutoSelfUpdate (default "false") is "true", any case
    void setAutoSelfUpdate(bool on);
    // Stores `_INSTALLUPDATESWITHPRODUCT` of data when it is "true"/"false"
    // (any case) and differs (ignoring case) from the stored text.
    void setAutoInstallUpdates(const QString& userId, const QVariantMap& data);
    int getMaxActiveDownloadCount() const;  // default 3
    // The most bytes a client INI may hold to be read (Clients/MaxIniBytes,
    // default 1 MiB); a larger one gives every value its default.
    qint64 getMaxClientIniBytes() const;
    bool useSwarmlet() const;               // "useSwarmlet" (default "1") read as decimal == 1
    bool isPreview() const;                 // default false
    QString getSAMURL(bool admin) const;
    QString getAppCastURL() const;
    QString getClientStateURL() const;
    QString getCuRequestURL() const;
    QString getProductUpdatesURL() const;  // preview default when isPreview()
    quint32 getSelfUpdateCheckInterval() const;  // ms, default 61200000
    quint32 getSelfUpdateRunDelay() const;       // ms, default 600000
    QDateTime getSelfUpdateLastRun() const;      // Qt text-date form; invalid when empty
    void setSelfUpdateLastRun(const QString& text);

    // The stored proxy of a user: type (default 0), host, port (default 0),
    // user name and password opened when not empty.
    ProxyInfo getProxyInfo(const QString& userId) const;
    // Proxy of a user: "SETTINGCHANGE" proxySettingChanged, a registration or
    // any request carrying `_PROXYTYPE`. Type 3 stores the client's proxy;
    // any other type stores the detected one. User name and password are
    // stored protected whatever the type.
    void setProxySettings(const QString& userId, const QVariantMap& map);
    // Starts detecting, acting as the user, the proxy for the update host on
    // a worker thread and returns at once; when the detection ends, the main
    // thread stores type (2 found, 0 not), host and port (and emits
    // proxyDetected), unless the user's proxy was set by a client meanwhile.
    // One detection runs at a time per user: a call while one runs asks for
    // one more run after it.
    void detectProxySettings(const QString& userId);
    // True while a detection for the user runs or waits to be stored.
    bool isDetectingProxy(const QString& userId) const;
    // Stores `_DEVICEID` (protected) for `_USERID` and sets up the user's
    // proxy. Always true.
    bool registerDevice(const QVariantMap& request);
    // ClientIds under "INIs" of the form app:user whose user has a
    // "PrivacyPolicy" entry (presence only), in the order of "INIs".
    QStringList getRegisteredClients() const;

    // The stored text of key (defaultValue when absent); with unprotect the
    // text is opened as a protected string (empty when that fails).
    QString getValue(const QString& key, const QString& defaultValue = QString(), bool unprotect = false) const;
    // Stores the value's text (protected when protect; an empty text stays
    // empty) and writes the file at once, atomically. False when protecting
    // fails (the old value stays) or the file cannot be written (logged).
    bool setValue(const QString& key, const QVariant& value, bool protect = false);
    void remove(const QString& key);
    QString version() const;
    // The service locale (one of the 15 supported names, else "en_US").
    QString serviceLocale() const;
    // The settings file in use.
    QString fileName() const;

    // ---- What clients may make the service keep (settings "Limits/...")
    // Longest identifier taken from a client (`_APPID`, `_USERID`, device and
    // web-user ids, locale, version): "Limits/MaxIdentifierLength", default 256.
    int maxIdentifierLength() const;
    // How long (s) one account's paused work may hold up another account's
    // downloads and installs ("Limits/MaxPausedSeconds", default 900).
    int maxPausedSeconds() const;
    // How long (s) the watcher waits for another installer, the uninstall
    // tool or whoever holds the installation token before it harvests anyway
    // ("Limits/MaxWatchWaitSeconds", default 1800).
    int maxWatchWaitSeconds() const;
    // Longest other value kept (INI path, token, proxy host, user name and
    // password): "Limits/MaxValueLength", default 4096.
    int maxValueLength() const;
    // Most clients one user may have registered ("INIs/<app>:<user>"):
    // "Limits/MaxClientsPerUser", default 32.
    int maxClientsPerUser() const;
    // The clientIds under "INIs" whose user part is userId (ignoring case).
    QStringList clientIdsOfUser(const QString& userId) const;

    // ---- Client INI files (clientId first)
    // Records a registration's INI path under "INIs/%1" (written at once) and
    // remembers the account uid as the one the service writes that file as.
    bool setClientIniPath(const QString& clientId, const QString& canonicalPath, uid_t uid);
    // "INIs/%1" when that file exists, else empty.
    QString getClientIniPath(const QString& clientId) const;
    // The text read (section "General" when empty), or defaultValue unchanged
    // when the client has no existing INI file.
    QVariant getClientIniValue(const QString& clientId, const QString& section, const QString& key,
                               const QVariant& defaultValue) const;
    // False without writing when the client has no existing INI file or its
    // account may not write it (checked again on every write).
    bool setClientIniValue(const QString& clientId, const QString& section, const QString& key,
                           const QString& value);
    QString getLocale(const QString& clientId) const;
    QString getInstallLanguage(const QString& clientId) const;
    bool useSharedStorage(const QString& clientId) const;
    QString getDownloadLocation(const QString& clientId) const;
    QString getUNCLocation(const QString& clientId) const;
    quint32 getUpdateCheckDelay(const QString& clientId) const;
    quint32 getUpdateCheckInterval(const QString& clientId) const;
    quint32 getClientStateSendDelay(const QString& clientId) const;
    quint32 getClientStateSendInterval(const QString& clientId) const;
    QDateTime getUpdateLastCheck(const QString& clientId) const;
    QDateTime getClientStateLastSent(const QString& clientId) const;
    void setUpdateLastCheck(const QString& clientId, const QString& text);
    void setClientStateLastSent(const QString& clientId, const QString& text);

    // The service locale for a system locale name: the supported name that
    // equals it ignoring case, else "en_US".
    static QString serviceLocaleFor(const QString& systemLocaleName);
    // The base address proxies are detected for: HTTPS and the update host.
    QString updateHostUrl() const;

signals:
    // A detection started by detectProxySettings ended and was stored (or
    // dropped, when a client set the user's proxy meanwhile).
    void proxyDetected(const QString& userId);

public:
    // The account a client's INI file is read and written as: the one its
    // registration recorded, else the account its user id names.
    bool clientAccount(const QString& clientId, uid_t& uid) const;

private:
    // Stores what a detection found, on the main thread.
    void storeDetectedProxy(const QString& userId, quint64 generation, bool found, const QString& host, int port);

    quint32 clientIniUInt(const QString& clientId, const QString& key, quint32 defaultValue) const;

    std::unique_ptr<QSettings> m_settings;
    QString m_version;
    QString m_locale;
    IPCManager* m_ipcManager = nullptr;
    QuillaryService* m_service = nullptr;
    bool m_deploymentMode = false;
    QHash<QString, uid_t> m_clientIniUids;  // clientId -> account its INI file is written as
    // Proxy detections: users with one running, users that asked for one
    // more meanwhile, and per user the count of proxies clients set (a
    // detection that started before the last one is not stored).
    QSet<QString> m_detecting;
    QSet<QString> m_detectAgain;
    QHash<QString, quint64> m_proxyGeneration;
    // What a worker thread posts its result through; cleared when the
    // manager goes, so a late worker posts nowhere.
    struct DetectionSink;
    std::shared_ptr<DetectionSink> m_detectionSink;
};
