/*
 * Sends one client's update checks to the server and turns a verified reply into assets, stored
 * entitlements and tags. A check starts in run, on the schedule, or in process, on request;
 * onCheckNowRequired goes through process too, so the same guards apply. Both paths set m_pending
 * to hold off a second request and renew m_nonce, which the reply is checked against. The reply
 * slots do the rest: onNetworkReplyFinished passes a good body to parseAppCast, emits the assets
 * and clears m_pending. m_lastRequest outlives m_pending, because an error slot may clear the
 * latter before the reply is handled.
 */
#include "AppCastRequest.h"

#include "ClientStateDocument.h"
#include "Entitlement.h"
#include "IPCManager.h"
#include "JsonReader.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "QuillaryService.h"
#include "SdsManager.h"
#include "ServerManager.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "ReplyMembers.h"
#include "ZelReader.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>

using namespace ReplyMembers;

// The managers are borrowed: nothing here deletes them, so they must outlive this object. The
// service, session manager and IPC manager are tested for null before this class calls them, but
// m_settingManager is dereferenced unchecked and must be valid. A null m_deployMgr has a meaning
// of its own: checkNow reads it as not being in deployment mode.
AppCastRequest::AppCastRequest(QuillaryService* service, const QString& clientId, IPCManager* ipcManager,
                               SdsManager* sdsManager, DeployMgr* deployMgr, SettingManager* settingManager,
                               SessionManager* sessionManager)
    : m_clientId(clientId), m_service(service), m_ipcManager(ipcManager), m_sdsManager(sdsManager),
      m_deployMgr(deployMgr), m_settingManager(settingManager), m_sessionManager(sessionManager) {
    if (m_service) connect(this, &AppCastRequest::needsUpdate, m_service, &QuillaryService::onNeedsUpdate);
    if (m_sessionManager)
        connect(this, &AppCastRequest::tokenInvalidResponse, m_sessionManager, &SessionManager::onQuoridTokenInvalid);
}

// Takes back the pointer handed out in registerRequests, so that the service is not left with a
// handler that no longer exists.
AppCastRequest::~AppCastRequest() {
    if (m_service) m_service->unregisterRequestHandler(this);
}

quint32 AppCastRequest::interval() const { return m_settingManager->getUpdateCheckInterval(m_clientId); }
// Gives milliseconds since the epoch, or 0 when no valid check time is stored, so a client without
// one looks as if it last ran in 1970.
qint64 AppCastRequest::lastRun() const {
    const QDateTime last = m_settingManager->getUpdateLastCheck(m_clientId);
    return last.isValid() ? last.toMSecsSinceEpoch() : 0;
}
quint32 AppCastRequest::delay() const { return m_settingManager->getUpdateCheckDelay(m_clientId); }
QString AppCastRequest::name() const { return QStringLiteral("AppCastRequest"); }
QString AppCastRequest::clientId() const { return m_clientId; }

// The text registered here must stay equal to the one process compares with _REQUEST. For a client
// id "X:u1" both are "CHECKNOW:X:u1".
void AppCastRequest::registerRequests(QuillaryService* service) {
    service->registerRequestHandler(QStringLiteral("CHECKNOW:") + m_clientId, this);
}

void AppCastRequest::run() {
    // Only one nonce is kept, so a second request would overwrite m_nonce and the reply to the
    // first could no longer match it. This run is dropped, not postponed.
    if (m_pending != None) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::run: busy"));
        return;
    }
    // The retry comes after 600000 ms, which is ten minutes, and enters run from the top, so every
    // test is made again. Because this object is the timer's context, a retry still waiting when
    // it is destroyed does not fire.
    if (m_service && (!m_service->isOnline() || m_service->isBusy())) {
        QTimer::singleShot(kRetryMs, this, &AppCastRequest::run);
        return;
    }
    QString unused, version, sdsId;
    if (!m_sdsManager || !m_sdsManager->getSdsId(unused, version, sdsId)) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::run: getVersion failed"));
        return;
    }
    // Set only after the checks that return early, so that none of them leaves the object marked
    // as busy with no reply to come.
    m_pending = Feed;
    m_lastRequest = Feed;
    m_nonce = QUuid::createUuid().toString().toUpper();
    ServerManager* request = ServerManager::create(QStringLiteral("AppCastMgr"), m_clientId, false);
    if (m_sessionManager && m_sessionManager->isSignedIn(m_clientId)) {
        const QString token = m_sessionManager->getValidSessionToken(m_clientId);
        // An empty token does not stop the check: the request then goes out without oauthToken,
        // but still with mvUserId.
        if (token.isEmpty())
            QYLOG(ERROR, QStringLiteral("AppCastRequest::run: access token is invalid or expired"));
        else
            request->addQueryItem(QStringLiteral("oauthToken"), token);
        request->addQueryItem(QStringLiteral("mvUserId"), m_sessionManager->getMvUserId(m_clientId));
    }
    // cnonce carries m_nonce, the same value parseAppCast later gives to the signature check.
    // Status 403 is exempted because onNetworkReplyFinished handles it itself, as the sign that
    // this program must be updated.
    request->addQueryItem(QStringLiteral("lang"), m_settingManager->getLocale(m_clientId))
        ->addQueryItem(QStringLiteral("nativeUserName"), MvQuillarySvcUtil::getNativeUserName(m_clientId))
        ->addQueryItem(QStringLiteral("client"), m_sessionManager ? m_sessionManager->getAppId(m_clientId) : QString())
        ->addQueryItem(QStringLiteral("version"), m_settingManager->version())
        ->addQueryItem(QStringLiteral("cnonce"), m_nonce)
        ->addQueryItem(QStringLiteral("accessId"), ServerManager::accessId())
        ->addQueryItem(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
        ->ignoreErrorStatus(403);
    request->sendGetRequest(m_settingManager->getAppCastURL() + QLatin1Char('/') + sdsId, this);
}

// The response starts as a copy of the request, so the caller gets its own members back beside the
// result. SUCCESS means only that the request was sent; what the server says comes later, through
// the reply slots and signals.
void AppCastRequest::process(const QVariantMap& request, QVariantMap& response) {
    response = request;
    auto refuse = [&response](int code, const char* text) {
        response.insert(QStringLiteral("Status"), QStringLiteral("ERROR"));
        response.insert(QStringLiteral("ID"), QStringLiteral("-2"));
        response.insert(QStringLiteral("ErrorCode"), code);
        response.insert(QStringLiteral("ErrorString"), QLatin1String(text));
    };
    if (textAt(request, "_REQUEST") != QStringLiteral("CHECKNOW:") + m_clientId) {
        refuse(3, "Unknown action.");
        return;
    }
    // Where run would try again later, a check asked for at a busy moment is refused with code 2
    // and forgotten. The m_pending test also keeps the nonce of a request under way from being
    // replaced.
    if ((m_service && m_service->isBusy()) || m_pending != None) {
        refuse(2, "AppCastRequest::process busy.");
        return;
    }
    m_pending = CheckNow;
    m_lastRequest = CheckNow;
    // Must be known before checkNow, which reads it when it creates the request.
    m_systemCheckNow = textAt(request, "_ORIGINATOR") == QLatin1String("SYSTEM");
    if (checkNow()) {
        response.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
    } else {
        refuse(7, "CheckNow failed.");
        // After a failed send no reply is awaited that would clear the mark, so it is cleared
        // here; otherwise each later check would be refused as busy.
        m_pending = None;
    }
}

bool AppCastRequest::checkNow() {
    // The client's state goes with the request; the reply must echo its nonce.
    // Outside deployment mode there is no deployment manager.
    const bool deployment = m_deployMgr != nullptr;
    QByteArray body;
    // The first argument selects the overload: the deployment manager in deployment mode, the SDS
    // manager otherwise. The same call fills m_nonce, so the body sent and the nonce expected back
    // belong together.
    const bool built = deployment
                           ? createClientState(m_deployMgr, m_clientId, m_settingManager, m_sessionManager, body, m_nonce)
                           : createClientState(m_sdsManager, m_clientId, m_settingManager, m_sessionManager, body, m_nonce);
    if (!built) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::checkNow: createClientrState failed"));
        return false;
    }
    // The last argument is false for a check raised by SYSTEM and true for one that came from any
    // other originator.
    ServerManager* request = ServerManager::create(QStringLiteral("CheckNow"), m_clientId, !m_systemCheckNow);
    request->ignoreErrorStatus(403);
    return request->sendPostRequest(m_settingManager->getSAMURL(deployment), body, this);
}

// Goes through process and not straight to checkNow, to get its busy test and bookkeeping. The
// response begins as a copy of this request, which has no ErrorCode, so finding one means that
// refuse put it there.
void AppCastRequest::onCheckNowRequired() {
    QYLOG(DEBUG, QStringLiteral("AppCastRequest::onCheckNowRequired: clientId: %1").arg(m_clientId));
    QVariantMap response;
    process({{QStringLiteral("_REQUEST"), QStringLiteral("CHECKNOW:") + m_clientId},
             {QStringLiteral("_ORIGINATOR"), QStringLiteral("SYSTEM")}},
            response);
    if (response.contains(QStringLiteral("ErrorCode")))
        QYLOG(ERROR, QStringLiteral("AppCastRequest::onCheckNowRequired: checkNow request failed. errorCode: %1, errorString: %2")
                         .arg(textAt(response, "ErrorCode"), textAt(response, "ErrorString")));
}

// Clears m_pending alone. m_lastRequest stays as it is, so that onNetworkReplyFinished can still
// tell which kind of request failed.
void AppCastRequest::onNetworkReplyError(QNetworkReply::NetworkError) { m_pending = None; }

void AppCastRequest::onProxyAuthenticationRequired(ProxyInfo&, bool&) { m_pending = None; }

// Works only as a slot of the reply: on a direct call sender() is null and the method returns with
// m_pending untouched.
void AppCastRequest::onNetworkReplyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool checkNowReply = m_lastRequest == CheckNow;
    if (reply->error() != QNetworkReply::NoError) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::onNetworkReplyFinished: statusCode=%1 error=%2 %3")
                         .arg(status)
                         .arg(static_cast<int>(reply->error()))
                         .arg(reply->errorString()));
        // A 403 is taken to mean that this program is too old. In service mode needsUpdate passes
        // that to the service; otherwise OLDVERSION is broadcast, with UserActionRequired "true"
        // only if the reply answered a check-now. Other errors are just logged. At most 4096 bytes
        // of the body reach the log.
        if (status == 403) {
            QYLOG(ERROR, QStringLiteral("AppCastRequest::onNetworkReplyFinished: StatusCode=403. data = ") +
                             QString::fromUtf8(reply->readAll().left(4096)));
            if (m_service && m_service->isServiceMode()) {
                emit needsUpdate();
            } else {
                QYLOG(INFO, QStringLiteral("AppCastRequest::onNetworkReplyFinished: Melverin Trellium needs to update."));
                if (m_ipcManager)
                    m_ipcManager->broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("OLDVERSION")},
                                             {QStringLiteral("Source"), checkNowReply ? QStringLiteral("CheckNow") : QStringLiteral("AppCastMgr")},
                                             {QStringLiteral("Signal"), QStringLiteral("error")},
                                             {QStringLiteral("ID"), -2},
                                             {QStringLiteral("ErrorCode"), -1},
                                             {QStringLiteral("ErrorString"), tr("Melverin Trellium needs to update.")},
                                             {QStringLiteral("UserActionRequired"), checkNowReply ? QStringLiteral("true") : QStringLiteral("false")}});
            }
        }
    } else {
        QYLOG(TRACE, QStringLiteral("AppCastRequest::onNetworkReplyFinished: no error"));
        // A status outside 200 to 299, or a body that parseAppCast refuses, yields no assets, but
        // the check time below is stored all the same. Only a network error leaves the old time in
        // place.
        if (status >= 200 && status <= 299) {
            const QByteArray body = reply->readAll();
            // The body may carry sign-in data: its size only, never its text.
            QYLOG(DEBUG, QStringLiteral("AppCastRequest::onNetworkReplyFinished: data: %1 bytes").arg(body.size()));
            QHash<QString, Asset> assets;
            // Emitted while m_pending is still set, so a directly connected slot that calls
            // process at once gets the busy answer.
            if (parseAppCast(body, assets)) emit newAppCast(assets, checkNowReply);
        }
        // Stored in the form the scheduler reads back, so the next run keeps its interval.
        m_settingManager->setUpdateLastCheck(m_clientId, QDateTime::currentDateTime().toString(Qt::TextDate));
    }
    m_pending = None;
}

bool AppCastRequest::parseAppCast(const QByteArray& body, QHash<QString, Asset>& assets) {
    QVariant parsed;
    if (!JsonReader::parse(QString::fromUtf8(body), parsed) || parsed.typeId() != QMetaType::QVariantMap ||
        parsed.toMap().isEmpty()) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: parse failed or no data"));
        return false;
    }
    const QVariantMap reply = parsed.toMap();
    // Nothing from the reply may be stored, emitted or sent to a client before this passes.
    // m_nonce must still be the one of the request being answered, which the m_pending tests in
    // run and process see to.
    if (!MvQuillarySvcUtil::isValidAppCastSign(reply, body, m_nonce, ServerManager::signingKey())) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: isValidAppCastSign failed"));
        return false;
    }
    const QVariantMap appcast = mapAt(reply, "appcast");
    const QString mvUserId = textAt(appcast, "mvUserId");
    const QString errorCode = textAt(appcast, "errorCode");
    const QString errorMessage = textAt(appcast, "errorMessage");
    // Two codes do not end the parse: ERROR_INVALID_OAUTH_TOKEN, reported through
    // tokenInvalidResponse, and ERROR_AUTH_SERVICE_UNAVAIL, posted to the client. Updates are
    // still taken then, but entitlements are left out below, as errorCode is not empty. With any
    // other code the client is told and the reply is dropped.
    if (!errorCode.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: error occurred {errorCode : %1, errorMessage : %2}")
                         .arg(errorCode, errorMessage));
        const bool invalidToken = errorCode == QLatin1String("ERROR_INVALID_OAUTH_TOKEN");
        if (invalidToken)
            emit tokenInvalidResponse(m_clientId, errorCode, errorMessage);
        else
            broadcastServerError(m_clientId, errorCode, errorMessage);
        if (!invalidToken && errorCode != QLatin1String("ERROR_AUTH_SERVICE_UNAVAIL")) return false;
    }
    const QVariantMap updates = mapAt(appcast, "updates");
    if (updates.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: received an empty update, skipping it"));
        return false;
    }
    const QVariantList groups = listAt(updates, "productUpdates") + listAt(updates, "productUpdates2");
    const QVariantMap entitlements = errorCode.isEmpty() ? mapAt(appcast, "entitlements") : QVariantMap();
    // Entitlements alone are enough to go on. With neither, a check-now is answered by
    // emptyServerResponse, while a scheduled run ends with just the log line.
    if (groups.isEmpty() && entitlements.isEmpty()) {
        QYLOG(INFO, QStringLiteral("AppCastRequest::parseAppCast: no update or entitlement"));
        if (m_lastRequest == CheckNow) emit emptyServerResponse();
        return false;
    }

    // available is keyed by cuId, services by cuId or, when that is empty, by prodEid. The second
    // form lets a CSR entitlement find its service through eid further down. Without products both
    // stay empty, and each valid unit becomes a plain feed item.
    QHash<QString, QVariantMap> available, services;
    const QVariantMap products = mapAt(entitlements, "products");
    if (!products.isEmpty()) {
        storeEntitlements(mvUserId, products);
        for (const QVariant& v : listAt(products, "available")) {
            const QVariantMap item = v.toMap();
            if (textAt(item, "errorCode").compare(QLatin1String("ERROR_ENTPRODUCT_NOMATCH"), Qt::CaseInsensitive) == 0)
                QYLOG(WARN, QStringLiteral("AppCastRequest::parseAppCast: Skipping asset %1 (no match found)").arg(textAt(item, "cuId")));
            else
                available.insert(textAt(item, "cuId"), item);
        }
        for (const QVariant& v : listAt(entitlements, "services")) {
            QVariantMap item = v.toMap();
            const QString cuId = textAt(item, "cuId");
            if (!item.contains(QStringLiteral("cuId"))) item.insert(QStringLiteral("cuId"), QVariant());
            services.insert(cuId.isEmpty() ? textAt(item, "prodEid") : cuId, item);
        }
    }

    // A failed store is only logged, so one entitlement that cannot be kept does not cost the
    // reply its assets.
    auto save = [this](const Entitlement& fetched) {
        // Fetched for this client's local account: shown to that account only.
        const Entitlement e = fetched.withLocalUserId(MvQuillarySvcUtil::getUserIdFromClientId(m_clientId));
        if (m_sdsManager && !m_sdsManager->saveEntitlement(e))
            QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: an entitlement could not be stored"));
        e.dump();
    };
    for (const QVariant& v : listAt(mapAt(appcast, "entities"), "consumableUnits")) {
        if (!v.isValid() || v.isNull() || v.typeId() != QMetaType::QVariantMap) {
            QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: invalid cu data detected"));
            continue;
        }
        const QVariantMap unit = v.toMap();
        const QString id = textAt(unit, "id");
        Asset asset;
        // Example: a service with prodEid "E7" and no cuId is filed under "E7". An available item
        // with cuId "A", featureType "CSR" and eid "E7" then makes unit "A" a service entity, and
        // the service is saved with cuId set to "A". An available item of another type is saved
        // under the unit's zel2, and a unit known only to services is saved with that service.
        if (!available.contains(id)) {
            if (!services.contains(id)) {
                asset.fromAppCastItem(unit);
            } else {
                asset.fromServiceEntity(unit);
                save(Entitlement(mvUserId, asset.zel(), services.value(asset.id())));
            }
        } else {
            const QVariantMap entitlement = available.value(id);
            if (textAt(entitlement, "featureType") == QLatin1String("CSR")) {
                const QString eid = textAt(entitlement, "eid");
                if (services.contains(eid)) {
                    asset.fromServiceEntity(unit);
                    QVariantMap service = services.value(eid);
                    service.insert(QStringLiteral("cuId"), id);
                    save(Entitlement(mvUserId, asset.zel(), service));
                }
            } else {
                asset.fromAppCastItem(unit);
                save(Entitlement(mvUserId, textAt(unit, "zel2"), entitlement));
            }
        }
        assets.insert(asset.id(), asset);
    }

    for (const QVariant& g : groups) {
        const QVariantMap group = g.toMap();
        for (const QVariant& u : listAt(group, "updates")) {
            const QVariantMap item = u.toMap();
            const QString key = normalizeZel(textAt(item, "cuId"));
            // Extends the asset the unit loop left under this key, or adds one that holds just the
            // values set here. The reference is good only until assets[d] below, which may insert
            // and rehash; that is why supercedes, visible and required look the key up again.
            Asset& asset = assets[key];
            asset.setValue(QStringLiteral("zels"),
                           item.value(QStringLiteral("targetZel1s")).toStringList() + item.value(QStringLiteral("targetZel2s")).toStringList());
            asset.setValue(QStringLiteral("displayAs"), QStringLiteral("update"));
            if (asset.hasZel2()) asset.setValue(QStringLiteral("relatedZel2s"), group.value(QStringLiteral("relatedZel2s")));
            if (item.contains(QStringLiteral("dependencyCuIds"))) {
                const QStringList dependencies = normalizedIds(listAt(item, "dependencyCuIds"));
                asset.setValue(QStringLiteral("dependency"), dependencies);
                // Writes the link back: if update B depends on A, then B gets dependency [A] and A
                // gets parents [B]. An A not yet in assets is added with parents alone. The test
                // before the append keeps B from being listed twice.
                for (const QString& d : dependencies) {
                    Asset& parent = assets[d];
                    QStringList parents = parent.value(QStringLiteral("parents")).toStringList();
                    if (!parents.contains(key)) parent.setValue(QStringLiteral("parents"), parents << key);
                }
            }
            if (item.contains(QStringLiteral("supercedesCuIds")))
                assets[key].setValue(QStringLiteral("supercedes"), normalizedIds(listAt(item, "supercedesCuIds")));
            // A missing flag counts as true. An explicit false stores nothing here, not a "0";
            // required below follows the same rule.
            if (!item.contains(QStringLiteral("visible")) || item.value(QStringLiteral("visible")).toBool())
                assets[key].setValue(QStringLiteral("visible"), QStringLiteral("1"));
            if (!item.contains(QStringLiteral("required")) || item.value(QStringLiteral("required")).toBool())
                assets[key].setValue(QStringLiteral("required"), QStringLiteral("1"));
        }
    }

    // Tags do not decide the result: if they cannot be stored, the parse still succeeds. It also
    // succeeds with no assets at all, for instance when a reply brings only entitlements.
    if (appcast.contains(QStringLiteral("tags")) && m_sdsManager &&
        !m_sdsManager->saveTags(m_clientId, {{QStringLiteral("clientId"), m_clientId}, {QStringLiteral("tags"), appcast.value(QStringLiteral("tags"))}}))
        QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: the tags could not be stored"));
    QYLOG(DEBUG, QStringLiteral("AppCastRequest::parseAppCast: %1 assets").arg(assets.size()));
    return true;
}

// Saves the products listed as installed. It runs ahead of the unit loop and needs no matching
// consumable unit.
void AppCastRequest::storeEntitlements(const QString& mvUserId, const QVariantMap& products) {
    const QVariantMap installed = mapAt(products, "installed");
    for (const char* list : {"products1", "products2"}) {
        // The std::string makes this a comparison of text, as == on two const char* would compare
        // addresses. Entries of products1 are identified by their zel member, those of products2
        // by zel2.
        const char* member = std::string(list) == "products1" ? "zel" : "zel2";
        for (const QVariant& v : listAt(installed, list)) {
            const QVariantMap item = v.toMap();
            const Entitlement e = Entitlement(mvUserId, textAt(item, member), item)
                                      .withLocalUserId(MvQuillarySvcUtil::getUserIdFromClientId(m_clientId));
            if (m_sdsManager && !m_sdsManager->saveEntitlement(e))
                QYLOG(ERROR, QStringLiteral("AppCastRequest::parseAppCast: an entitlement could not be stored"));
            e.dump();
        }
    }
}

// Goes by post to the one client named, in contrast to OLDVERSION, which is broadcast. Code and
// message are passed on as they are.
void AppCastRequest::broadcastServerError(const QString& clientId, const QString& errorCode, const QString& errorMessage) {
    QYLOG(DEBUG, QStringLiteral("AppCastRequest::broadcastServerError"));
    if (m_ipcManager)
        m_ipcManager->post(clientId, {{QStringLiteral("_NOTIFICATION"), QStringLiteral("SERVERERROR")},
                                      {QStringLiteral("Source"), QStringLiteral("AppCastMgr")},
                                      {QStringLiteral("ErrorCode"), errorCode},
                                      {QStringLiteral("ErrorMessage"), errorMessage}});
}
