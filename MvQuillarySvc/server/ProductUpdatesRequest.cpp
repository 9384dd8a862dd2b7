/*
 * Asks the update service which updates exist for a set of installed assets and turns the reply
 * into a JSON text that lists, per package, the units in the order to install them. sendRequest
 * builds and posts the body; the reply arrives in onNetworkReplyFinished, is checked against the
 * nonce and signature, and is then reshaped step by step by parseProductUpdatesResponse. The
 * outcome leaves through the completed signal, where an empty text stands for both failure and
 * nothing to update. The nonce and client identifier of the last request are kept in members, so a
 * reply can be matched only to the latest request.
 */
#include "ProductUpdatesRequest.h"

#include "IPCManager.h"
#include "JsonReader.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "QuillaryService.h"
#include "SdsManager.h"
#include "ServerManager.h"
#include "ClientStateDocument.h"
#include "ServerRequestProfile.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "SysInfoUtil.h"
#include "ReplyMembers.h"
#include "ZelReader.h"

#include <QDateTime>
#include <QUuid>

using namespace ReplyMembers;

// A null service is accepted and gives four null managers. The service pointer is stored in the
// body because a delegating constructor cannot initialise members itself.
ProductUpdatesRequest::ProductUpdatesRequest(QuillaryService* service)
    : ProductUpdatesRequest(service ? service->ipcManager() : nullptr, service ? service->settingManager() : nullptr,
                            service ? service->sessionManager() : nullptr, service ? service->sdsManager() : nullptr) {
    m_service = service;
}

ProductUpdatesRequest::ProductUpdatesRequest(IPCManager* ipcManager, SettingManager* settingManager,
                                             SessionManager* sessionManager, SdsManager* sdsManager)
    : m_ipcManager(ipcManager), m_settingManager(settingManager), m_sessionManager(sessionManager),
      m_sdsManager(sdsManager) {
    // Connecting here means a token the server refuses reaches the session manager without the
    // owner of the request having to wire it.
    if (m_sessionManager)
        connect(this, &ProductUpdatesRequest::tokenInvalidResponse, m_sessionManager, &SessionManager::onQuoridTokenInvalid);
}

ProductUpdatesRequest::~ProductUpdatesRequest() = default;

// An empty asset list returns false without emitting completed, whereas a body that cannot be
// built emits it with an empty text and then returns false. A caller waiting for the signal has to
// treat the first case by its return value.
bool ProductUpdatesRequest::sendRequest(const QString& clientId, const QList<Asset*>& assets) {
    if (assets.isEmpty()) return false;
    // The nonce must exist before the body is built, since createClientState writes it into the
    // document and validateResponseData later expects it back.
    m_nonce = QUuid::createUuid().toString().toUpper();
    QByteArray body;
    if (!createClientState(clientId, assets, body)) {
        emit completed(QString());
        return false;
    }
    // Remembered for the reply: server errors found in it are reported for this client.
    m_clientId = clientId;
    return ServerManager::create(QStringLiteral("ProductUpdatesRequest"), clientId, false)
        ->sendPostRequest(m_settingManager->getProductUpdatesURL(), body, this);
}

// Builds a document like the service form of the free createClientState, but with the given assets
// as the installed products, no pending products or tags, and the nonce chosen by sendRequest.
// body is assigned only on success.
bool ProductUpdatesRequest::createClientState(const QString& clientId, const QList<Asset*>& assets, QByteArray& body) {
    QVariantMap userProfile;
    if (!createUserProfile(userProfile, clientId, m_settingManager, m_sessionManager, true)) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::createClientState: createUserProfile failed"));
        return false;
    }
    const QString installLanguage = m_settingManager ? m_settingManager->getInstallLanguage(clientId) : QString();
    if (!installLanguage.isEmpty()) userProfile.insert(QStringLiteral("prodLangLocale"), installLanguage);

    QString unused, version, sdsId;
    if (!m_sdsManager || !m_sdsManager->getSdsId(unused, version, sdsId)) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::createClientState: getVersion failed"));
        return false;
    }
    const QString deviceId = m_sessionManager ? m_sessionManager->getDeviceId(clientId) : QString();
    if (deviceId.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::createClientState: failed to get device id for client %1.").arg(clientId));
        return false;
    }
    const QVariantMap quillaryProfile{{QStringLiteral("sdsId"), sdsId},
                                      {QStringLiteral("clientVersion"), m_settingManager->version()},
                                      {QStringLiteral("clientType"), MvQuillarySvcUtil::getAppIdFromClientId(clientId)},
                                      {QStringLiteral("deviceId"), deviceId}};
    QVariantMap softwareProfile;
    createSoftwareProfile(assets, softwareProfile);
    QVariantMap osProfile;
    createOsProfile(osProfile);
    const QVariantMap document{
        {QStringLiteral("userProfile"), userProfile},
        {QStringLiteral("quillaryProfile"), quillaryProfile},
        {QStringLiteral("osProfile"), osProfile},
        {QStringLiteral("hardwareProfile"), QVariantMap{{QStringLiteral("processor"), SysInfoUtil::getProcessorFamily()}}},
        {QStringLiteral("softwareProfile"), softwareProfile},
        {QStringLiteral("timeStamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("nonce"), m_nonce}};
    QString text;
    if (!MvQuillaryUtil::QVariantToJson(document, text)) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::createClientState: failed to serialize clientState"));
        return false;
    }
    body = text.toUtf8();
    // The log gets the forLog rendering of the document instead of the text that is sent, because
    // the document holds the sign-in token and the device identifier.
    QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::createClientState: client state:\n%1").arg(ServerRequestProfile::forLog(document)));
    return true;
}

// Null assets and those without a product line code are skipped. If none remain, the products2
// list is still written, empty.
bool ProductUpdatesRequest::createSoftwareProfile(const QList<Asset*>& assets, QVariantMap& profile) {
    QVariantList products;
    for (const Asset* asset : assets)
        if (asset && !asset->prodLineCode().isEmpty()) products.append(QVariantMap{{QStringLiteral("zel2"), asset->zel()}});
    profile.insert(QStringLiteral("installed"), QVariantMap{{QStringLiteral("products2"), products}});
    return true;
}

// Works only as a slot, because the reply is taken from sender(); a direct call finds no reply and
// returns without a signal. Otherwise every path reaches the single emit at the end, with
// updateInfo still empty unless parsing succeeded.
void ProductUpdatesRequest::onNetworkReplyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString updateInfo;
    if (reply->error() != QNetworkReply::NoError) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::onNetworkReplyFinished: statusCode=%1 error=%2 %3")
                         .arg(status)
                         .arg(static_cast<int>(reply->error()))
                         .arg(reply->errorString()));
    } else {
        QYLOG(TRACE, QStringLiteral("ProductUpdatesRequest::onNetworkReplyFinished: no error"));
        // A transfer without a network error may still carry another status, such as a 302 that
        // was not followed; its body is not read and the result stays empty.
        if (status >= 200 && status <= 299) {
            const QByteArray body = reply->readAll();
            QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::onNetworkReplyFinished: data: %1 bytes").arg(body.size()));
            if (!parseProductUpdatesResponse(body, updateInfo))
                QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::onNetworkReplyFinished: fail to parse product updates response"));
        }
    }
    emit completed(updateInfo);
}

// Neither this outcome nor a request for proxy credentials carries update data, so listeners get
// the same empty text as for a refused reply.
void ProductUpdatesRequest::onNetworkReplyError(QNetworkReply::NetworkError) { emit completed(QString()); }

// Both arguments are left untouched: no credentials are supplied from here.
void ProductUpdatesRequest::onProxyAuthenticationRequired(ProxyInfo&, bool&) { emit completed(QString()); }

// Decides whether the reply may be used, and reports server errors on the way. A true result does
// not mean the server reported no error, since two error codes also let parsing go on.
bool ProductUpdatesRequest::validateResponseData(const QByteArray& body, const QVariantMap& response) {
    // The check takes the raw bytes as well as the parsed map, so body must be passed exactly as
    // received, not serialised again. It comes first so that no error code from an unverified
    // reply is acted on.
    if (!MvQuillarySvcUtil::isValidAppCastSign(response, body, m_nonce, ServerManager::signingKey())) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::validateResponseData: isValidServerResponse failed"));
        return false;
    }
    const QVariantMap appcast = mapAt(response, "appcast");
    const QString errorCode = textAt(appcast, "errorCode");
    const QString errorMessage = textAt(appcast, "errorMessage");
    if (errorCode.isEmpty()) return true;
    QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::validateResponseData: error occurred {errorCode : %1, errorMessage : %2}")
                     .arg(errorCode, errorMessage));
    const bool invalidToken = errorCode == QLatin1String("ERROR_INVALID_OAUTH_TOKEN");
    if (invalidToken)
        emit tokenInvalidResponse(m_clientId, errorCode, errorMessage);
    else
        broadcastServerError(m_clientId, errorCode, errorMessage);
    // An invalid token is signalled and an unavailable authentication service is broadcast, yet
    // both return true, so updates in the same reply are still used. With any other error code the
    // reply is dropped.
    return invalidToken || errorCode == QLatin1String("ERROR_AUTH_SERVICE_UNAVAIL");
}

// Posts the error to the one client named, not to all; without an IPC manager it is only logged.
void ProductUpdatesRequest::broadcastServerError(const QString& clientId, const QString& errorCode, const QString& errorMessage) {
    QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::broadcastServerError"));
    if (m_ipcManager)
        m_ipcManager->post(clientId, {{QStringLiteral("_NOTIFICATION"), QStringLiteral("SERVERERROR")},
                                      {QStringLiteral("Source"), QStringLiteral("ProductUpdatesRequest")},
                                      {QStringLiteral("ErrorCode"), errorCode},
                                      {QStringLiteral("ErrorMessage"), errorMessage}});
}

// Runs the reply through fixed stages: parse, verify, collect updates per package, collect unit
// data, order, serialise. updateInfo is written only at the end, so after a false result it is
// unchanged. Having no updates also returns false.
bool ProductUpdatesRequest::parseProductUpdatesResponse(const QByteArray& body, QString& updateInfo) {
    QVariant parsed;
    if (!JsonReader::parse(QString::fromUtf8(body), parsed) || parsed.typeId() != QMetaType::QVariantMap ||
        parsed.toMap().isEmpty()) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::parseProductUpdatesResponse: parse failed or no data"));
        return false;
    }
    const QVariantMap response = parsed.toMap();
    if (!validateResponseData(body, response)) return false;
    const QVariantMap packageUpdates = getPackageUpdateMap(response);
    if (packageUpdates.isEmpty()) {
        QYLOG(INFO, QStringLiteral("ProductUpdatesRequest::parseProductUpdatesResponse: received empty updates, skipping it"));
        return false;
    }
    QVariantMap unitData;
    // Needs the package map from the step before, because the dependency and supersedence lists
    // stand in the update objects, not in the unit data.
    getUpdateCuDataMap(response, packageUpdates, unitData);
    if (unitData.isEmpty()) {
        QYLOG(INFO, QStringLiteral("ProductUpdatesRequest::parseProductUpdatesResponse: received empty update CU Data, skipping it"));
        return false;
    }
    // The units start in ascending key order, as QVariantMap::keys gives them; the next two steps
    // put them into their final order.
    PackageUnits packageUnits;
    for (auto it = packageUpdates.constBegin(); it != packageUpdates.constEnd(); ++it)
        packageUnits[it.key()].append(it.value().toMap().keys());
    // This must come before sorting: the order set here decides which unit is walked first, and
    // sorting then departs from it only for dependencies and superseded units.
    moveProductCoreUpdatesFront(unitData, packageUnits);
    QVariantMap result;
    if (!sortProdZel2Updates(unitData, packageUnits, result)) return false;
    QString text;
    if (!MvQuillaryUtil::QVariantToJson(result, text)) {
        QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::parseProductUpdatesResponse: failed to parse sorted updates message"));
        return false;
    }
    updateInfo = text;
    return true;
}

// Turns the reply's groups, each with a list of updates and a list of packages, into a map from
// package to unit to update object. With group 1 giving P the units u1 and u2, and group 2 giving
// P another u2, P ends with u1 from group 1 and u2 from group 2.
QVariantMap ProductUpdatesRequest::getPackageUpdateMap(const QVariantMap& response) {
    const QVariantMap appcast = mapAt(response, "appcast");
    const QVariantMap updates = mapAt(appcast, "updates");
    QVariantMap result;
    if (updates.isEmpty()) return result;
    for (const QVariant& g : listAt(updates, "productUpdates2")) {
        if (g.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap group = g.toMap();
        // Keys are normalised so that they match the unit identifiers and dependency lists
        // normalised elsewhere. Two updates for one unit within a group leave the later one.
        QVariantMap byUnit;
        for (const QVariant& x : listAt(group, "updates"))
            if (x.typeId() == QMetaType::QVariantMap)
                byUnit.insert(normalizeZel(textAt(x.toMap(), "cuId")), x);
        for (const QVariant& p : listAt(group, "packageZel2s")) {
            if (!isText(p)) continue;
            const QString package = normalizeZel(p.toString());
            QVariantMap m = byUnit;
            // A package named by several groups takes the updates of all of
            // them; for a unit in both, the later group's update object counts.
            const QVariantMap earlier = result.value(package).toMap();
            for (auto it = earlier.constBegin(); it != earlier.constEnd(); ++it)
                if (!m.contains(it.key())) m.insert(it.key(), it.value());
            result.insert(package, m);
        }
    }
    return result;
}

// Fills unitData in two passes: first the units themselves, then the details from each package's
// update objects. A unit no update names keeps just its own data and chainedUpdate; an update
// whose unit is missing is skipped, so no empty unit is created.
void ProductUpdatesRequest::getUpdateCuDataMap(const QVariantMap& response, const QVariantMap& packageUpdates,
                                               QVariantMap& unitData) {
    const QVariantMap appcast = mapAt(response, "appcast");
    for (const QVariant& v : listAt(mapAt(appcast, "entities"), "consumableUnits")) {
        if (!v.isValid() || v.isNull() || v.typeId() != QMetaType::QVariantMap) {
            QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::getUpdateCuDataMap: invalid cu data detected"));
            continue;
        }
        QVariantMap unit = v.toMap();
        unit.insert(QStringLiteral("chainedUpdate"), true);
        unitData.insert(normalizeZel(textAt(unit, "id")), unit);
    }
    for (auto p = packageUpdates.constBegin(); p != packageUpdates.constEnd(); ++p) {
        const QVariantMap updates = p.value().toMap();
        for (auto u = updates.constBegin(); u != updates.constEnd(); ++u) {
            if (!unitData.contains(u.key())) continue;
            const QVariantMap x = u.value().toMap();
            // The map is a copy and is stored back after the changes. A unit that belongs to
            // several packages is written once for each, so the details from the last package in
            // key order remain.
            QVariantMap unit = unitData.value(u.key()).toMap();
            unit.insert(QStringLiteral("dependency"), normalizedIds(listAt(x, "dependencyCuIds")));
            unit.insert(QStringLiteral("supercedes"), normalizedIds(listAt(x, "supercedesCuIds")));
            unit.insert(QStringLiteral("zels"), listAt(x, "targetZel2s"));
            for (const char* flag : {"visible", "required"}) {
                const QString key = QLatin1String(flag);
                // A flag missing from the update counts as set. An explicit false adds nothing and
                // leaves whatever the unit already had.
                if (!x.contains(key) || x.value(key).toBool()) unit.insert(key, QStringLiteral("1"));
            }
            unitData.insert(u.key(), unit);
        }
    }
}

// Puts units of the package's own product line and version ahead of the rest and drops units
// without data. A package whose asset is not found, or when no lookup function is set, keeps its
// list as it is; units without data are then skipped later by addUpdateChain.
void ProductUpdatesRequest::moveProductCoreUpdatesFront(const QVariantMap& unitData, PackageUnits& packageUnits) const {
    for (auto p = packageUnits.begin(); p != packageUnits.end(); ++p) {
        const QString id = normalizeZel(p.key());
        const std::optional<Asset> asset = m_findAsset ? m_findAsset(id) : std::nullopt;
        if (!asset) {
            QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::moveProductCoreUpdatesFront: can not find asset with id %1").arg(id));
            continue;
        }
        const QString line = asset->value(QStringLiteral("prodLineCode")).toString();
        const QString version = asset->value(QStringLiteral("prodVersion")).toString();
        QStringList reordered;
        for (const QString& unitId : p.value()) {
            if (!unitData.contains(unitId)) {
                QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::moveProductCoreUpdatesFront: asset id %1 does not have CU Data").arg(unitId));
                continue;
            }
            const QVariantMap unit = unitData.value(unitId).toMap();
            // Prepending reverses the matching units among themselves: from a, B, c, D with B and
            // D matching comes D, B, a, c. The others keep their order.
            if (textAt(unit, "prodLineCode") == line && textAt(unit, "prodVersion") == version)
                reordered.prepend(unitId);
            else
                reordered.append(unitId);
        }
        p.value() = reordered;
    }
}

// Places id and what it depends on into ordered, dependencies first. If A needs B and C, and B
// needs C, the result is C, B, A. The three collections are shared by all calls for one package,
// so later calls build on what earlier ones placed.
void ProductUpdatesRequest::addUpdateChain(const QVariantMap& unitData, const QString& id, QStringList& ordered,
                                           QSet<QString>& superseded, QSet<QString>& leftOut) {
    // Depth first with a stack of its own, so a long chain cannot exhaust
    // the thread's stack; a unit met again while it is being placed closes
    // a cycle. The units of the cycle are left out (each unit enters the
    // stack at most once, so the walk is bounded by the units' number); the
    // units that need them and every other unit are still placed.
    struct Frame {
        QString id;
        QStringList dependencies;
        // Index of the next dependency to visit, so the walk resumes where it stopped once a
        // dependency has been placed.
        qsizetype next = 0;
    };
    QList<Frame> stack;
    // Holds exactly the identifiers now on the stack; the two must change together, or the cycle
    // search below would look for a unit that is not there.
    QSet<QString> placing;
    auto enter = [&](const QString& k) {
        if (!unitData.contains(k) || leftOut.contains(k)) return;
        const QVariantMap unit = unitData.value(k).toMap();
        const QStringList supersedes = unit.value(QStringLiteral("supercedes")).toStringList();
        // Supersedence is recorded even if the unit itself is then not placed. It works in both
        // orders: if u2 supersedes u1, an earlier u1 is taken out of ordered again, and a later u1
        // is refused by the next test.
        for (const QString& s : supersedes) {
            superseded.insert(s);
            ordered.removeOne(s);
        }
        if (superseded.contains(k) || ordered.contains(k)) return;
        if (placing.contains(k)) {
            // Searches down from the top for the first visit to k. With A, B, C on the stack and C
            // needing B, first is 1: B and C are left out, and A stays to go on with its next
            // dependency.
            qsizetype first = stack.size() - 1;
            while (first > 0 && stack.at(first).id != k) --first;
            QStringList cycle;
            for (qsizetype i = first; i < stack.size(); ++i) {
                cycle << stack.at(i).id;
                leftOut.insert(stack.at(i).id);
                placing.remove(stack.at(i).id);
            }
            stack.resize(first);
            QYLOG(ERROR, QStringLiteral("ProductUpdatesRequest::addUpdateChain: dependency cycle at %1; left out: %2")
                             .arg(k, cycle.join(QStringLiteral(", "))));
            return;
        }
        placing.insert(k);
        stack.append({k, unit.value(QStringLiteral("dependency")).toStringList(), 0});
    };
    enter(id);
    while (!stack.isEmpty()) {
        Frame& top = stack.last();
        if (top.next < top.dependencies.size()) {
            // The identifier is copied before enter runs, because enter may grow or shrink the
            // stack and leave top dangling; continue then fetches the top anew.
            const QString dependency = top.dependencies.at(top.next++);
            enter(dependency);
            continue;
        }
        // Reached only when every dependency has been visited, which is what puts a unit after
        // those it needs.
        ordered.append(top.id);
        placing.remove(top.id);
        stack.removeLast();
    }
}

// Makes one result entry per package, holding the ordered ids and the unit data of the whole
// reply, not only of that package.
bool ProductUpdatesRequest::sortProdZel2Updates(const QVariantMap& unitData, const PackageUnits& packageUnits,
                                                QVariantMap& result) {
    for (auto p = packageUnits.constBegin(); p != packageUnits.constEnd(); ++p) {
        // A package with no units left gets no entry in the result at all.
        if (p.value().isEmpty()) continue;
        // These start empty for each package, so a unit superseded or left out in one package can
        // still be placed in another.
        QStringList ordered;
        QSet<QString> superseded;
        QSet<QString> leftOut;
        for (const QString& id : p.value()) addUpdateChain(unitData, id, ordered, superseded, leftOut);
        QStringList ids;
        for (const QString& id : ordered) {
            if (unitData.contains(id))
                ids.append(id);
            else
                QYLOG(DEBUG, QStringLiteral("ProductUpdatesRequest::sortProdZel2Updates can not find CU for update %1").arg(id));
        }
        result.insert(p.key(), QVariantMap{{QStringLiteral("ids"), ids}, {QStringLiteral("cuData"), unitData}});
    }
    return true;
}
