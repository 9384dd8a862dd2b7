#include "SessionManager.h"

#include "users/UserInfo.h"

#include "QuillaryServiceRequestHandler.h"
#include "QuillaryServiceTask.h"
#include "QuillaryServiceTaskScheduler.h"

#include "ClientIniAccess.h"
#include "FWXWrapper.h"
#include "IPCManager.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "SettingManager.h"

#include <QDateTime>

#include <cstdint>

namespace {

// The requests served, in the order they are registered.
const QStringList kRequests = {
    QStringLiteral("REGISTER"),         QStringLiteral("UNREGISTER"),  QStringLiteral("REGISTERMVUSER"),
    QStringLiteral("UNREGISTERMVUSER"), QStringLiteral("SUBSCRIBE"),   QStringLiteral("UNSUBSCRIBE"),
    QStringLiteral("PRIVACYPOLICYACCEPTED"), QStringLiteral("REFRESHQUORIDTOKEN"), QStringLiteral("TEST_CRASH")};

void setError(QVariantMap& reply, int code, const QString& text) {
    reply[QStringLiteral("Status")] = QStringLiteral("ERROR");
    reply[QStringLiteral("ErrorCode")] = code;
    reply[QStringLiteral("ErrorString")] = text;
}

}  // namespace

SessionManager::SessionManager(QuillaryService* service, IPCManager* ipcManager,
                               QuillaryServiceTaskScheduler* scheduler, SettingManager* settingManager)
    : m_service(service),
      m_ipcManager(ipcManager),
      m_scheduler(scheduler),
      m_settingManager(settingManager),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch() / 1000; }) {
    if (m_ipcManager) {
        connect(m_ipcManager, qOverload<const QString&>(&IPCManager::clientDisconnected), this,
                &SessionManager::onClientDisconnected);
    }
}

SessionManager::~SessionManager() {
    if (m_registeredWith) m_registeredWith->unregisterRequestHandler(this);
    qDeleteAll(m_deploymentFeeds);
}

void SessionManager::registerRequests(QuillaryService* service) {
    m_registeredWith = service;
    for (const QString& name : kRequests) service->registerRequestHandler(name, this);
}

void SessionManager::process(const QVariantMap& request, QVariantMap& response) {
    const QString name = request.value(QStringLiteral("_REQUEST")).toString();
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    const QString clientId = request.value(QStringLiteral("_APPID")).toString() + QLatin1Char(':') + userId;
    response = request;
    response[QStringLiteral("Status")] = QStringLiteral("SUCCESS");
    if (!kRequests.contains(name)) {
        setError(response, 3, QStringLiteral("Unknown request."));
        response[QStringLiteral("ID")] = QStringLiteral("-2");
        return;
    }
    if (!PeerIdentity::mayActFor(request, userId)) {
        QYLOG(WARN, QStringLiteral("SessionManager::process: %1 refused: the connection may not act for %2").arg(name, userId));
        setError(response, QuillaryService::kUserMismatchCode, QStringLiteral("_USERID does not match the caller."));
        return;
    }
    if (name == QLatin1String("REGISTER")) {
        onRegistration(clientId, request, response);
    } else if (name == QLatin1String("UNREGISTER")) {
        onUnregistration(clientId);
    } else if (name == QLatin1String("REGISTERMVUSER")) {
        onRegisterMvUser(clientId, request);
    } else if (name == QLatin1String("UNREGISTERMVUSER")) {
        onUnregisterMvUser(clientId);
    } else if (name == QLatin1String("PRIVACYPOLICYACCEPTED")) {
        acceptPrivacyPolicy(clientId, request);
    } else if (name == QLatin1String("REFRESHQUORIDTOKEN")) {
        onQuoridTokenRefresh(clientId, request);
    } else if (name == QLatin1String("TEST_CRASH")) {
        testCrash();
    }
    // "SUBSCRIBE" and "UNSUBSCRIBE": the reply only; the server files the connection itself.
}

void SessionManager::onRegistration(const QString& clientId, const QVariantMap& request, QVariantMap& reply) {
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    // 1. The INI file must exist, and be one the client's own account may write:
    //    the service writes into it later with more rights than the client has.
    const QString path = request.value(QStringLiteral("_APPINIPATH")).toString();
    // 0. What a client may make the service keep is bounded: identifiers and
    //    values of a sane length, and a number of registrations per user.
    if (!checkRegistrationBounds(clientId, request, reply)) return;
    // The file is the user's: it is resolved, checked and later written as
    // the account userId names (also when root registers for that user);
    // only a user id that names no account falls back to the caller's.
    uid_t uid = 0;
    const bool knownUid = UserInfo::uidOfUserKey(userId, uid) || PeerIdentity::uidOf(request, uid);
    QString canonical;
    ClientIniAccess::PathCheck check = ClientIniAccess::checkPath(path, uid, &canonical);
    if (check == ClientIniAccess::PathCheck::Writable && !knownUid) check = ClientIniAccess::PathCheck::NotWritable;
    if (check == ClientIniAccess::PathCheck::Missing) {
        setError(reply, kIniMissingCode, QStringLiteral("%1 does not exist").arg(path));
        return;
    }
    if (check == ClientIniAccess::PathCheck::NotWritable) {
        QYLOG(WARN, QStringLiteral("SessionManager::onRegistration(%1): %2 is not writable by the client's user").arg(clientId, path));
        setError(reply, kIniNotWritableCode, QStringLiteral("%1 is not writable by %2").arg(path, userId));
        return;
    }
    // 2. The resolved path is the one kept and written.
    m_settingManager->setClientIniPath(clientId, canonical, uid);

    // 3. The session, replacing any earlier one of the clientId.
    Session session;
    session.version = request.value(QStringLiteral("_VERSION")).toString();
    session.appId = request.value(QStringLiteral("_APPID")).toString();
    session.userId = userId;
    session.mvUserId = request.value(QStringLiteral("_MVUSERID")).toString();
    session.vorxGuid = request.value(QStringLiteral("_VORXGUID")).toString();
    session.deviceId = request.value(QStringLiteral("_DEVICEID")).toString();
    session.locale = request.value(QStringLiteral("_LOCALE")).toString().replace(QLatin1Char('_'), QLatin1Char('-'));
    session.token = request.value(QStringLiteral("_OAUTH1TOKEN")).toString();
    if (request.contains(QStringLiteral("_TOKENEXPIRYDATE"))) {
        session.tokenExpiry = request.value(QStringLiteral("_TOKENEXPIRYDATE")).toUInt();
    }
    m_sessions.insert(clientId, session);

    // 4. Device identifier and the user's proxy.
    m_settingManager->registerDevice(request);
    // 5. A crash report goes to this user, in this language.
    FWXWrapper::context().setRegistration(session.userId, session.locale);

    // 6. Consent carried by the registration.
    if (request.contains(QStringLiteral("_PRIVACYPOLICYACCEPTED"))) acceptPrivacyPolicy(clientId, request);

    // 7. An older client is told that the service is newer.
    const QString serviceVersion = m_settingManager->version();
    if (MvQuillaryUtil::IsVersionHigher(serviceVersion, session.version)) {
        QYLOG(INFO, QStringLiteral("SessionManager::onRegistration(%1): ServiceVersion(%2) is higher than ClientVersion(%3)")
                        .arg(clientId, serviceVersion, session.version));
        reply[QStringLiteral("Status")] = QStringLiteral("SERVICE_UPDATED");
    }
    // 8. to 10.
    reply[QStringLiteral("Settings")] = QVariantMap{
        {QStringLiteral("AutoSelfUpdate"), m_settingManager->getValue(QStringLiteral("AutoSelfUpdate"))}};
    if (m_service) m_service->onClientRegistration();
    QYLOG(DEBUG, QStringLiteral("SessionManager::onRegistration: %1").arg(clientId));
}

bool SessionManager::checkRegistrationBounds(const QString& clientId, const QVariantMap& request, QVariantMap& reply) {
    const int identifierLength = m_settingManager->maxIdentifierLength();
    const int valueLength = m_settingManager->maxValueLength();
    for (const char* key : {"_APPID", "_USERID", "_MVUSERID", "_VORXGUID", "_DEVICEID", "_LOCALE", "_VERSION"}) {
        if (request.value(QLatin1String(key)).toString().size() > identifierLength) {
            QYLOG(WARN, QStringLiteral("SessionManager::onRegistration: %1 longer than %2 characters refused")
                            .arg(QLatin1String(key))
                            .arg(identifierLength));
            setError(reply, kTooLongCode, QStringLiteral("%1 is longer than %2 characters.").arg(QLatin1String(key)).arg(identifierLength));
            return false;
        }
    }
    for (const char* key : {"_APPINIPATH", "_OAUTH1TOKEN", "_PROXYHOSTNAME", "_PROXYUSERNAME", "_PROXYPASSWORD"}) {
        if (request.value(QLatin1String(key)).toString().size() > valueLength) {
            setError(reply, kTooLongCode, QStringLiteral("%1 is longer than %2 characters.").arg(QLatin1String(key)).arg(valueLength));
            return false;
        }
    }
    // A client registered before keeps its place; a new one needs a free one.
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    const QStringList kept = m_settingManager->clientIdsOfUser(userId);
    const int most = m_settingManager->maxClientsPerUser();
    if (!kept.contains(clientId) && kept.size() >= most) {
        QYLOG(WARN, QStringLiteral("SessionManager::onRegistration(%1): %2 already has %3 registered clients")
                        .arg(clientId, userId)
                        .arg(kept.size()));
        setError(reply, kTooManyClientsCode, QStringLiteral("%1 has %2 registered clients, the most allowed.").arg(userId).arg(most));
        return false;
    }
    return true;
}

void SessionManager::acceptPrivacyPolicy(const QString& clientId, const QVariantMap& request) {
    // 1. The consent is per account, shared by all clients of that user.
    const int value = request.value(QStringLiteral("_PRIVACYPOLICYACCEPTED")).toInt();
    const QString userId = request.value(QStringLiteral("_USERID")).toString();
    m_settingManager->setValue(QStringLiteral("PrivacyPolicy/%1").arg(userId), value);
    if (m_service && m_service->mode() != QuillaryService::ServiceMode) {
        // 2. Deployment mode: an update-feed task is made for the client,
        //    not scheduled, and registers its request keys; it lives until
        //    the service ends.
        if (m_deploymentFeeds.contains(clientId)) return;
        QuillaryServiceTask* feed = m_service->createTask(clientId, QStringLiteral("AppCastRequest"));
        if (auto* handler = dynamic_cast<QuillaryServiceRequestHandler*>(feed)) handler->registerRequests(m_service);
        if (feed) m_deploymentFeeds.insert(clientId, feed);
        return;
    }
    if (value <= 0) return;  // 4. stored; nothing starts
    // 3. The client's server work starts; the scheduled "AppCastRequest"
    //    task of clientId then registers its request keys with the service.
    scheduleTasks(clientId);
    if (m_scheduler && m_service) {
        auto* handler =
            dynamic_cast<QuillaryServiceRequestHandler*>(m_scheduler->getTask(clientId, QStringLiteral("AppCastRequest")));
        if (handler) handler->registerRequests(m_service);
    }
    checkNow(userId);
}

void SessionManager::scheduleTasks(const QString& clientId) {
    // Without a task scheduler (deployment mode) there is nothing to schedule.
    if (!m_scheduler) return;
    for (const QString& name : {QStringLiteral("QuillaryServiceClientState"), QStringLiteral("AppCastRequest")}) {
        if (m_scheduler->getTask(clientId, name)) continue;
        QuillaryServiceTask* task = m_service ? m_service->createTask(clientId, name) : nullptr;
        if (task) {
            m_scheduler->addTask(task, true);
            QYLOG(TRACE, QStringLiteral("SessionManager::scheduleTasks: succeeded (user=%1, task=%2)").arg(clientId, name));
        } else {
            QYLOG(ERROR, QStringLiteral("SessionManager::scheduleTasks: failed (user=%1, task=%2)").arg(clientId, name));
        }
    }
}

void SessionManager::removeTasks(const QString& clientId) {
    if (!m_scheduler) return;
    m_scheduler->removeTask(clientId, QStringLiteral("QuillaryServiceClientState"));
    m_scheduler->removeTask(clientId, QStringLiteral("AppCastRequest"));
}

void SessionManager::onRegisterMvUser(const QString& clientId, const QVariantMap& request) {
    const auto it = m_sessions.find(clientId);
    if (it == m_sessions.end()) return;
    it->mvUserId = request.value(QStringLiteral("_MVUSERID")).toString();
    it->vorxGuid = request.value(QStringLiteral("_VORXGUID")).toString();
    if (request.contains(QStringLiteral("_OAUTH1TOKEN"))) it->token = request.value(QStringLiteral("_OAUTH1TOKEN")).toString();
    if (request.contains(QStringLiteral("_TOKENEXPIRYDATE"))) {
        it->tokenExpiry = request.value(QStringLiteral("_TOKENEXPIRYDATE")).toUInt();
    }
    checkNow(request.value(QStringLiteral("_USERID")).toString());
}

void SessionManager::onUnregisterMvUser(const QString& clientId) {
    const auto it = m_sessions.find(clientId);
    if (it == m_sessions.end()) return;
    it->mvUserId.clear();
    it->vorxGuid.clear();
    it->token.clear();
    it->tokenExpiry = 0;
}

void SessionManager::onQuoridTokenRefresh(const QString& clientId, const QVariantMap& request) {
    const auto it = m_sessions.find(clientId);
    if (it == m_sessions.end()) return;
    const QString mvUserId = request.value(QStringLiteral("_MVUSERID")).toString();
    if (mvUserId != it->mvUserId) {
        QYLOG(ERROR, QStringLiteral("SessionManager::onQuoridTokenRefresh: received user id does not match stored one (%1 != %2)")
                         .arg(it->mvUserId, mvUserId));
        return;
    }
    if (!request.contains(QStringLiteral("_OAUTH1TOKEN"))) {
        QYLOG(ERROR, QStringLiteral("SessionManager::onQuoridTokenRefresh: no token received in token refresh message"));
        return;
    }
    it->token = request.value(QStringLiteral("_OAUTH1TOKEN")).toString();
    if (request.contains(QStringLiteral("_TOKENEXPIRYDATE"))) {
        it->tokenExpiry = request.value(QStringLiteral("_TOKENEXPIRYDATE")).toUInt();
    } else {
        QYLOG(ERROR, QStringLiteral("SessionManager::onQuoridTokenRefresh: no token expiry date received in token refresh message"));
    }
}

void SessionManager::onUnregistration(const QString& clientId) {
    removeTasks(clientId);
    m_sessions.remove(clientId);
    QYLOG(DEBUG, QStringLiteral("SessionManager::onUnregistration: %1").arg(clientId));
}

void SessionManager::onClientDisconnected(const QString& clientId) {
    if (!m_sessions.contains(clientId)) return;
    QYLOG(DEBUG, QStringLiteral("SessionManager::onClientDisconnected: %1").arg(clientId));
    removeTasks(clientId);
    m_sessions.remove(clientId);
}

void SessionManager::checkNow(const QString& userId) {
    if (!m_service) return;
    const QVariantMap request{
        {QStringLiteral("_PROTOCOL"), QStringLiteral("MVQUILLARYSVC_1")},
        {QStringLiteral("_VERSION"), QString()},
        {QStringLiteral("_APPID"), QStringLiteral("SKERROW")},
        {QStringLiteral("_USERID"), userId},
        {QStringLiteral("_REQUEST"), QStringLiteral("CHECKNOW:SKERROW:") + userId},
        {QStringLiteral("_ORIGINATOR"), QStringLiteral("SYSTEM")},
    };
    QVariantMap dropped;
    m_service->processRequest(request, dropped);
}

void SessionManager::testCrash() {
    QYLOG(DEBUG, QStringLiteral("SessionManager::testCrash"));
    if (!qEnvironmentVariableIsSet("SK_ENABLE_TEST_CRASH")) return;
    QYLOG(DEBUG, QStringLiteral("SessionManager::testCrash: QMX is about to crash!"));
    // Deliberately uncaught: the process ends through the crash handler.
    throw static_cast<std::uint32_t>(0xC0000008u);
}

bool SessionManager::isRegistered(const QString& clientId) const { return m_sessions.contains(clientId); }

QString SessionManager::getMvUserId(const QString& clientId) const { return m_sessions.value(clientId).mvUserId; }

QString SessionManager::getUserId(const QString& clientId) const { return m_sessions.value(clientId).userId; }

QString SessionManager::getVorxGuid(const QString& clientId) const { return m_sessions.value(clientId).vorxGuid; }

QString SessionManager::getAppId(const QString& clientId) const { return m_sessions.value(clientId).appId; }

QString SessionManager::getDeviceId(const QString& clientId) const {
    const auto it = m_sessions.constFind(clientId);
    if (it != m_sessions.constEnd()) return it->deviceId;
    const QString userId = MvQuillarySvcUtil::getUserIdFromClientId(clientId);
    if (userId.isEmpty()) return QString();
    return m_settingManager->getValue(QStringLiteral("DeviceId/%1").arg(userId), QString(), true);
}

bool SessionManager::getClientIds(QStringList& clientIds) const {
    clientIds = m_sessions.keys();  // QMap keeps them sorted
    return true;
}

int SessionManager::sessionCount() const { return static_cast<int>(m_sessions.size()); }

QString SessionManager::getValidSessionToken(const QString& clientId) {
    if (!isSignedIn(clientId)) return QString();
    const Session& current = m_sessions[clientId];
    const quint64 now = static_cast<quint64>(m_clock());
    if (!current.token.isEmpty() && current.tokenExpiry != 0 && now + kTokenMarginSeconds < current.tokenExpiry) {
        return current.token;
    }
    if (current.token.isEmpty() || current.tokenExpiry == 0) {
        onQuoridTokenInvalid(clientId, QStringLiteral("QMX_ERROR_TOKEN_EMPTY"),
                             QStringLiteral("User is logged in but access token or expiry timestamp is empty"));
    } else {
        QYLOG(DEBUG, QStringLiteral("SessionManager::getValidSessionToken: access token expired or about to expire (%1)")
                         .arg(current.tokenExpiry));
        onQuoridTokenInvalid(clientId, QStringLiteral("QMX_ERROR_TOKEN_EXPIRED"),
                             QStringLiteral("Access token has expired or is about to expire"));
    }
    return QString();
}

bool SessionManager::isSignedIn(const QString& clientId) const {
    const auto it = m_sessions.constFind(clientId);
    return it != m_sessions.constEnd() && !it->mvUserId.isEmpty();
}

Session SessionManager::session(const QString& clientId) const { return m_sessions.value(clientId); }

void SessionManager::setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

void SessionManager::onQuoridTokenInvalid(const QString& clientId, const QString& errorCode,
                                          const QString& errorMessage) {
    const Session current = m_sessions.value(clientId);  // no session is created
    // The token goes only to the client it belongs to, on its own connection.
    const QVariantMap notification{
        {QStringLiteral("_NOTIFICATION"), QStringLiteral("TOKENVALIDATIONERROR")},
        {QStringLiteral("Source"), QStringLiteral("SessionMgr")},
        {QStringLiteral("ErrorCode"), errorCode},
        {QStringLiteral("ErrorMessage"), errorMessage},
        {QStringLiteral("RefreshToken"), QStringLiteral("true")},
        {QStringLiteral("CurrentToken"), current.token},
        {QStringLiteral("CurrentExpiryDate"), current.tokenExpiry},
    };
    QYLOG(DEBUG, QStringLiteral("SessionManager::onQuoridTokenInvalid: invalid quorid token, asking for a new access token"));
    if (m_ipcManager) m_ipcManager->post(clientId, notification);
}
