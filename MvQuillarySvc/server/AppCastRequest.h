#pragma once

#include "Asset.h"
#include "IServerReceiver.h"
#include "QuillaryServiceRequestHandler.h"
#include "QuillaryServiceTask.h"

#include <QHash>

class DeployMgr;
class IPCManager;
class QuillaryService;
class SdsManager;
class SessionManager;
class SettingManager;

// Asks the update service, for one registered client, which updates,
// entitlements, services and consumable units apply to it: the scheduled
// task "AppCastRequest" (a signed GET of the update feed), the handler of
// "CHECKNOW:<clientId>" (a signed POST of the client's state) and the
// receiver of both replies. The reply must carry the nonce sent and a valid
// signature; its entitlements and tags are stored, its consumable units and
// update items become assets handed on through newAppCast. One request is on
// its way at a time. Main thread only.
class AppCastRequest : public QuillaryServiceTask, public QuillaryServiceRequestHandler, public IServerReceiver {
    Q_OBJECT
public:
    enum Pending { None = 0, Feed = 1, CheckNow = 2 };

    AppCastRequest(QuillaryService* service, const QString& clientId, IPCManager* ipcManager, SdsManager* sdsManager,
                   DeployMgr* deployMgr, SettingManager* settingManager, SessionManager* sessionManager);
    ~AppCastRequest() override;

    quint32 interval() const override;
    qint64 lastRun() const override;
    quint32 delay() const override;
    QString name() const override;
    QString clientId() const override;

    void registerRequests(QuillaryService* service) override;
    void process(const QVariantMap& request, QVariantMap& response) override;

    // Builds the client-state document (its nonce becomes the nonce the reply
    // must echo) and posts it to the SAMURL endpoint, the administrative one in
    // deployment mode; whether it was sent.
    bool checkNow();
    // Takes a reply body: false when it is refused (not JSON, bad signature,
    // a server error, no updates); assets receives the assets by id.
    bool parseAppCast(const QByteArray& body, QHash<QString, Asset>& assets);
    void broadcastServerError(const QString& clientId, const QString& errorCode, const QString& errorMessage);

    Pending pending() const { return m_pending; }
    QString nonce() const { return m_nonce; }
    // For tests: the nonce a reply must echo.
    void setNonce(const QString& nonce) { m_nonce = nonce; }

    // Retry of a run the service could not serve (offline or busy).
    static constexpr int kRetryMs = 600000;

signals:
    void needsUpdate();
    void emptyServerResponse();
    void tokenInvalidResponse(const QString& clientId, const QString& errorCode, const QString& errorMessage);
    // The assets of a reply, for the asset manager; checkNow tells whether
    // the reply answered a check-now.
    void newAppCast(const QHash<QString, Asset>& assets, bool checkNow);

public slots:
    void run() override;
    void onCheckNowRequired();

private slots:
    void onNetworkReplyFinished() override;
    void onNetworkReplyError(QNetworkReply::NetworkError error) override;
    void onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok) override;

private:
    void storeEntitlements(const QString& mvUserId, const QVariantMap& products);

    Pending m_pending = None;
    Pending m_lastRequest = None;  // the kind of the request whose reply is handled
    QString m_nonce;
    bool m_systemCheckNow = false;
    QString m_clientId;
    QuillaryService* m_service;
    IPCManager* m_ipcManager;
    SdsManager* m_sdsManager;
    DeployMgr* m_deployMgr;
    SettingManager* m_settingManager;
    SessionManager* m_sessionManager;
};
