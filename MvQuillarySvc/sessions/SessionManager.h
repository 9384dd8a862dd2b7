#pragma once

#include "QuillaryServiceRequestHandler.h"
#include "Session.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class IPCManager;
class QuillaryService;
class QuillaryServiceTaskScheduler;
class SettingManager;

// One session per registered client (clientId: `_APPID` ":" `_USERID`):
// answers the client-lifecycle requests, keeps each client's sign-in token
// and its expiry, records device identifier and consent in the settings,
// schedules a consenting client's two server tasks and asks clients for a
// fresh token when theirs is missing or expiring. Sessions live in memory
// only. Every request and getter runs on the service's main thread.
//
// A request acts for its `_USERID` only when the connection's peer may act
// for that user (PeerIdentity::mayActFor: the same account, or root);
// otherwise it is refused and changes nothing.
class SessionManager : public QObject, public QuillaryServiceRequestHandler {
    Q_OBJECT
public:
    // A token is handed out only while it stays valid this many seconds more.
    static constexpr quint32 kTokenMarginSeconds = 900;
    // Registration errors. A request for another user than the peer's gets
    // QuillaryService::kUserMismatchCode.
    static constexpr int kIniMissingCode = 9;       // "%1 does not exist"
    static constexpr int kIniNotWritableCode = 10;  // "%1 is not writable by %2": not the client's to write
    static constexpr int kTooLongCode = 12;         // "%1 is longer than %2 characters."
    static constexpr int kTooManyClientsCode = 13;  // "%1 has %2 registered clients, the most allowed."

    // None of the pointers is owned; scheduler is null where the service has
    // none (deployment mode). Connects IPCManager::clientDisconnected(QString)
    // to onClientDisconnected when ipcManager is given.
    SessionManager(QuillaryService* service, IPCManager* ipcManager, QuillaryServiceTaskScheduler* scheduler,
                   SettingManager* settingManager);
    ~SessionManager() override;  // unregisters from the service
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // QuillaryServiceRequestHandler: the nine client-lifecycle requests.
    void registerRequests(QuillaryService* service) override;
    // The reply is a copy of the request with Status "SUCCESS"; only the
    // registration (and a request for another user) changes that.
    void process(const QVariantMap& request, QVariantMap& response) override;

    virtual bool isRegistered(const QString& clientId) const;
    virtual QString getMvUserId(const QString& clientId) const;
    virtual QString getUserId(const QString& clientId) const;
    virtual QString getVorxGuid(const QString& clientId) const;
    virtual QString getAppId(const QString& clientId) const;
    // The session's device identifier; without a session, for a clientId
    // "app:user", the stored (protected) "DeviceId/<user>"; else empty.
    virtual QString getDeviceId(const QString& clientId) const;
    // Always true; clientIds receives every session's clientId, sorted.
    virtual bool getClientIds(QStringList& clientIds) const;
    virtual int sessionCount() const;
    // The token while it is valid (not empty, expiry not 0, now + 900 s
    // before the expiry); otherwise empty text, and a signed-in client is
    // sent "TOKENVALIDATIONERROR". A signed-out client gets empty text only.
    virtual QString getValidSessionToken(const QString& clientId);
    virtual bool isSignedIn(const QString& clientId) const;

    // The session of clientId (a new record when there is none).
    Session session(const QString& clientId) const;
    // The seconds-since-epoch clock that token checks read (the system
    // clock unless replaced).
    void setClock(std::function<qint64()> clock);

public slots:
    // Posts "TOKENVALIDATIONERROR" to clientId, asking it for a new token.
    void onQuoridTokenInvalid(const QString& clientId, const QString& errorCode, const QString& errorMessage);
    // Ends the session of a client that went away, with its tasks.
    void onClientDisconnected(const QString& clientId);

private slots:
    void scheduleTasks(const QString& clientId);
    void removeTasks(const QString& clientId);

private:
    void onRegistration(const QString& clientId, const QVariantMap& request, QVariantMap& reply);
    bool checkRegistrationBounds(const QString& clientId, const QVariantMap& request, QVariantMap& reply);
    void acceptPrivacyPolicy(const QString& clientId, const QVariantMap& request);
    void onRegisterMvUser(const QString& clientId, const QVariantMap& request);
    void onUnregisterMvUser(const QString& clientId);
    void onQuoridTokenRefresh(const QString& clientId, const QVariantMap& request);
    void onUnregistration(const QString& clientId);
    void checkNow(const QString& userId);
    void testCrash();

    QMap<QString, Session> m_sessions;
    QuillaryService* m_service = nullptr;
    IPCManager* m_ipcManager = nullptr;
    QuillaryServiceTaskScheduler* m_scheduler = nullptr;
    SettingManager* m_settingManager = nullptr;
    QuillaryService* m_registeredWith = nullptr;
    // Deployment mode: the update-feed object of each consenting client, made
    // only as its check-now handler (never scheduled); owned here.
    QMap<QString, QObject*> m_deploymentFeeds;
    std::function<qint64()> m_clock;
};
