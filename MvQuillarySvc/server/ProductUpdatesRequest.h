#pragma once

#include "Asset.h"
#include "IServerReceiver.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class IPCManager;
class QuillaryService;
class SdsManager;
class SessionManager;
class SettingManager;

// Asks the update service, for one transaction, which updates belong to the
// products it installs: a signed POST of the client's state with those
// products as its software profile. The reply's updates are put in install
// order per package (dependencies first, superseded units left out, the
// installed product's own core updates first) and reported through
// completed as the sorted-updates text:
//   {"<package>": {"ids": [unit ids in install order], "cuData": {unit id: unit}}, ...}
// completed carries the empty text when nothing could be sent or the reply
// was refused. An invalid sign-in token in the reply goes to the sessions,
// any other server error to the requesting client as "SERVERERROR".
// Main thread only.
class ProductUpdatesRequest : public QObject, public IServerReceiver {
    Q_OBJECT
public:
    // Looks an installed asset up by identifier (the asset manager's findAsset).
    using AssetLookup = std::function<std::optional<Asset>(const QString& id)>;
    using PackageUnits = QMap<QString, QStringList>;

    explicit ProductUpdatesRequest(QuillaryService* service);
    ProductUpdatesRequest(IPCManager* ipcManager, SettingManager* settingManager, SessionManager* sessionManager,
                          SdsManager* sdsManager);
    ~ProductUpdatesRequest() override;

    void setAssetLookup(AssetLookup lookup) { m_findAsset = std::move(lookup); }

    // Posts the request for these product assets; false (and completed with
    // the empty text unless the list is empty) when nothing was sent.
    bool sendRequest(const QString& clientId, const QList<Asset*>& assets);

    bool createClientState(const QString& clientId, const QList<Asset*>& assets, QByteArray& body);
    bool createSoftwareProfile(const QList<Asset*>& assets, QVariantMap& profile);
    // The sorted-updates text of a reply body; false (text untouched) when
    // the reply is refused or holds no updates.
    bool parseProductUpdatesResponse(const QByteArray& body, QString& updateInfo);
    bool validateResponseData(const QByteArray& body, const QVariantMap& response);
    void broadcastServerError(const QString& clientId, const QString& errorCode, const QString& errorMessage);

    // The ordering steps, each over identifiers in normalised form.
    static QVariantMap getPackageUpdateMap(const QVariantMap& response);
    static void getUpdateCuDataMap(const QVariantMap& response, const QVariantMap& packageUpdates, QVariantMap& unitData);
    void moveProductCoreUpdatesFront(const QVariantMap& unitData, PackageUnits& packageUnits) const;
    // Places unit id and (before it) its dependencies. Units whose
    // dependencies run in a cycle are left out (added to leftOut and
    // logged); the rest is placed.
    static void addUpdateChain(const QVariantMap& unitData, const QString& id, QStringList& ordered,
                               QSet<QString>& superseded, QSet<QString>& leftOut);
    // The install order of every package's updates; always true (a cycle
    // leaves out only its own units).
    static bool sortProdZel2Updates(const QVariantMap& unitData, const PackageUnits& packageUnits, QVariantMap& result);

    QString clientId() const { return m_clientId; }
    QString nonce() const { return m_nonce; }
    // For tests: the nonce and client a reply is checked against.
    void setNonce(const QString& nonce) { m_nonce = nonce; }
    void setClientId(const QString& clientId) { m_clientId = clientId; }

signals:
    void completed(const QString& updateInfo);
    void tokenInvalidResponse(const QString& clientId, const QString& errorCode, const QString& errorMessage);

private slots:
    void onNetworkReplyFinished() override;
    void onNetworkReplyError(QNetworkReply::NetworkError error) override;
    void onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok) override;

private:
    QuillaryService* m_service = nullptr;
    IPCManager* m_ipcManager;
    SettingManager* m_settingManager;
    SessionManager* m_sessionManager;
    SdsManager* m_sdsManager;
    AssetLookup m_findAsset;
    QString m_clientId;
    QString m_nonce;
};
