// AssetManager: the clients' "ASSETREQUEST" and "EXPERIMENTREQUEST".
#include "AssetManager.h"

#include "Entitlement.h"
#include "InstalledProducts.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "QuillaryService.h"
#include "SdsManager.h"
#include "SessionManager.h"
#include "ZelReader.h"

namespace {

void setError(QVariantMap& response, int code, const QString& text) {
    response.insert(QStringLiteral("Status"), QStringLiteral("ERROR"));
    response.insert(QStringLiteral("ID"), QStringLiteral("-2"));
    response.insert(QStringLiteral("ErrorCode"), code);
    response.insert(QStringLiteral("ErrorString"), text);
}

void setInternalError(QVariantMap& response) {
    setError(response, 1, QStringLiteral("Asset Manager has an internal error."));
}

}  // namespace

void AssetManager::registerRequests(QuillaryService* service) {
    if (!service) return;
    service->registerRequestHandler(QStringLiteral("ASSETREQUEST"), this);
    service->registerRequestHandler(QStringLiteral("EXPERIMENTREQUEST"), this);
}

void AssetManager::process(const QVariantMap& request, QVariantMap& response) {
    response = request;
    response.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
    const QString clientId = request.value(QStringLiteral("_APPID")).toString() + QLatin1Char(':') +
                             request.value(QStringLiteral("_USERID")).toString();
    const QVariantMap data = request.value(QStringLiteral("_DATA")).toMap();
    const QString action = MvQuillarySvcUtil::getLowerCaseValue(data, QStringLiteral("Action"));
    const QString name = request.value(QStringLiteral("_REQUEST")).toString();
    bool ok = true;
    if (name == QLatin1String("ASSETREQUEST")) {
        if (action == QLatin1String("getassets")) ok = getAssets(clientId, data, response);
        else if (action == QLatin1String("getassetsbyprod")) ok = getAssetsByProduct(data, response);
        else if (action == QLatin1String("getassetsbyids") || action == QLatin1String("updateasset")) ok = true;
        else if (action == QLatin1String("hasunvisitedassets")) ok = hasUnvisitedAssets(response);
        else if (action == QLatin1String("getunvisitedassetcount")) ok = getUnvisitedAssetCount(response);
        else if (action == QLatin1String("markassetasvisited")) ok = markAssetsAsVisited(data);
        else if (action == QLatin1String("ignore")) ok = ignoreAssets(data);
        else ok = false;
    } else if (name == QLatin1String("EXPERIMENTREQUEST")) {
        ok = action == QLatin1String("getexperiments") && getExperiments(clientId, data, response);
    } else {
        setError(response, 3, QStringLiteral("Unknown request."));
        return;
    }
    if (!ok) setInternalError(response);
}

bool AssetManager::getAssets(const QString& clientId, const QVariantMap& data, QVariantMap& response) {
    const QStringList unitTypes = data.value(QStringLiteral("UnitType")).toStringList();
    const int stateFilter = data.contains(QStringLiteral("State"))
                                ? clampAssetStateFilter(data.value(QStringLiteral("State")).toInt())
                                : 100;
    if (m_assets.isEmpty()) loadAssets();
    QVariantList entitlements;
    getClientEntitlements(clientId, entitlements);
    QVariantList list;
    for (Asset asset : std::as_const(m_assets)) {
        if (!unitTypes.isEmpty() && !unitTypes.contains(asset.value(QStringLiteral("unitType")).toString())) continue;
        if (stateFilter != 100 && asset.state() != stateFilter) continue;
        QVariantList found;
        if (asset.hasServiceType(7) && findZelEntitlements(entitlements, asset.zel(), found))
            asset.setValue(QStringLiteral("entitlement"), found);
        found.clear();
        if (asset.isProduct() &&
            findProductEntitlements(entitlements, asset.prodLineCode(),
                                    asset.value(QStringLiteral("prodVersion")).toString(), found))
            asset.setValue(QStringLiteral("entitlement"), found);
        if (asset.isUpgradeRelease()) asset.applyUpgradeRelease();
        list.append(asset.data());
    }
    if (unitTypes.isEmpty() || unitTypes.contains(QStringLiteral("app"))) appendApplications(entitlements, list);
    if (unitTypes.isEmpty()) {
        QVariantMap scratch;
        getExperiments(clientId, {}, scratch);
        response.insert(QStringLiteral("Experiments"), scratch.value(QStringLiteral("Experiments")));
    }
    response.insert(QStringLiteral("UnitType"), data.value(QStringLiteral("UnitType")).toList());
    response.insert(QStringLiteral("State"), stateFilter);
    response.insert(QStringLiteral("AssetList"), list);
    if (isDeploymentMode()) {
        QYLOG(DEBUG, QStringLiteral("AssetManager::checkNow"));
        m_checkNowPending = false;
        emit checkNowRequired();
    }
    return true;
}

void AssetManager::appendApplications(const QVariantList& entitlements, QVariantList& list) const {
    if (!m_installedProducts) return;
    const QVariantList applications = m_installedProducts->applications().value(QStringLiteral("applications")).toList();
    for (const QVariant& value : applications) {
        QVariantMap application = value.toMap();
        const QString key = application.value(QStringLiteral("prodLineCode")).toString() + QLatin1Char('&') +
                            application.value(QStringLiteral("release")).toString();
        QVariantList entries, collected;
        if (m_installedProducts->getProductList(key, entries)) {
            for (const QVariant& entry : std::as_const(entries)) {
                const QVariantMap product = entry.toMap();
                if (!product.contains(QStringLiteral("zel2"))) continue;
                findProductEntitlements(entitlements, product.value(QStringLiteral("prodLineCode")).toString(),
                                        product.value(QStringLiteral("prodVersion")).toString(), collected);
            }
        }
        if (!collected.isEmpty()) application.insert(QStringLiteral("entitlement"), collected);
        list.append(application);
    }
}

bool AssetManager::getClientEntitlements(const QString& clientId, QVariantList& out) {
    QList<Entitlement> entitlements;
    if (m_sdsManager) m_sdsManager->findEntitlements(entitlements);
    const QString user = m_sessionManager ? m_sessionManager->getMvUserId(clientId) : QString();
    const QString localUser = MvQuillarySvcUtil::getUserIdFromClientId(clientId);
    for (const Entitlement& entitlement : std::as_const(entitlements)) {
        entitlement.dump();
        const QString owner = entitlement.mvUserId();
        // A client without a signed-in user matches no user's entitlement,
        // only the anonymous ones. The vendor user id is what a client
        // claims: a user's entitlement is shown only to clients of the local
        // account it was fetched for.
        const bool mine = !user.isEmpty() && owner.compare(user, Qt::CaseInsensitive) == 0 &&
                          !localUser.isEmpty() && MvQuillarySvcUtil::sameUserId(entitlement.localUserId(), localUser);
        const bool anonymous = owner.compare(QLatin1String("ANON"), Qt::CaseInsensitive) == 0;
        if ((mine || anonymous) && entitlement.isContract()) out.append(entitlement.toMap());
    }
    return !out.isEmpty();
}

bool AssetManager::findProductEntitlements(const QVariantList& entitlements, const QString& prodLine,
                                           const QString& prodVer, QVariantList& out) {
    const qsizetype before = out.size();
    for (const QVariant& value : entitlements) {
        const QVariantMap map = value.toMap();
        if (map.value(QStringLiteral("prodLine")).toString() == prodLine &&
            map.value(QStringLiteral("prodVer")).toString() == prodVer)
            out.append(map);
    }
    return out.size() > before;
}

bool AssetManager::findZelEntitlements(const QVariantList& entitlements, const QString& zel, QVariantList& out) {
    const qsizetype before = out.size();
    for (const QVariant& value : entitlements)
        if (value.toMap().value(QStringLiteral("zel")).toString() == zel) out.append(value);
    return out.size() > before;
}

bool AssetManager::getAssetsByProduct(const QVariantMap& data, QVariantMap& response) {
    response.insert(QStringLiteral("AssetList"), QString());
    if (!data.contains(QStringLiteral("ID"))) return false;
    if (m_assets.isEmpty() && !loadAssets()) return false;
    QVariantMap product;
    if (!m_installedProducts ||
        !m_installedProducts->findProductByZel(data.value(QStringLiteral("ID")).toString(), product))
        return false;
    const QString key = product.value(QStringLiteral("prodLineCode")).toString() + QLatin1Char('&') +
                        product.value(QStringLiteral("release")).toString();
    QVariantList result, entries;
    QStringList identifiers;
    if (m_installedProducts->getProductList(key, entries)) {
        for (const QVariant& value : std::as_const(entries)) {
            const QVariantMap entry = value.toMap();
            identifiers << (entry.contains(QStringLiteral("zel2")) ? entry.value(QStringLiteral("zel2")).toString()
                                                                   : entry.value(QStringLiteral("zel")).toString());
            result.append(entry);
        }
    }
    for (const Asset& asset : std::as_const(m_assets))
        for (const QString& zel : asset.zels())
            if (identifiers.contains(normalizeZel(zel))) result.append(asset.data());
    response.insert(QStringLiteral("AssetList"), result);
    return true;
}

bool AssetManager::hasUnvisitedAssets(QVariantMap& response) const {
    int count = 0;
    for (const Asset& asset : m_assets)
        if (asset.state() == 0 && !asset.isRetired()) {
            count = 1;
            break;
        }
    response.insert(QStringLiteral("Count"), count);
    return true;
}

bool AssetManager::getUnvisitedAssetCount(QVariantMap& response) const {
    int count = 0;
    for (const Asset& asset : m_assets)
        if (asset.state() == 0 && !asset.isRetired()) ++count;
    response.insert(QStringLiteral("Count"), count);
    return true;
}

bool AssetManager::markAssetsAsVisited(const QVariantMap& data) {
    for (const QString& id : data.value(QStringLiteral("IDList")).toStringList()) {
        auto it = m_assets.constFind(id);
        if (it != m_assets.constEnd() && it->state() == 0) setAssetState(id, 1);
    }
    return true;
}

bool AssetManager::ignoreAssets(const QVariantMap& data) {
    for (const QString& id : data.value(QStringLiteral("IDList")).toStringList())
        if (m_assets.contains(id)) setAssetState(id, -2);
    return true;
}

bool AssetManager::getExperiments(const QString& clientId, const QVariantMap& data, QVariantMap& response) {
    QYLOG(TRACE, QStringLiteral("AssetManager::getExperiments"));
    QVariantMap tags;
    if (m_sdsManager) m_sdsManager->findTags(clientId, tags);
    const QVariantList experiments =
        tags.value(QStringLiteral("tags")).toMap().value(QStringLiteral("experiments")).toList();
    const bool byId = data.contains(QStringLiteral("IDList"));
    const bool byClassifier = data.contains(QStringLiteral("Classifier"));
    const bool byZel2 = data.contains(QStringLiteral("ZEL2s"));
    const QStringList ids = data.value(QStringLiteral("IDList")).toStringList();
    const QString classifier = data.value(QStringLiteral("Classifier")).toString();
    const QStringList zel2s = data.value(QStringLiteral("ZEL2s")).toStringList();
    QVariantList kept;
    for (const QVariant& value : experiments) {
        const QVariantMap experiment = value.toMap();
        if (experiment.value(QStringLiteral("selected")).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) != 0)
            continue;
        if (byId && !ids.contains(experiment.value(QStringLiteral("id")).toString())) continue;
        if (byClassifier &&
            experiment.value(QStringLiteral("classifier")).toString().compare(classifier, Qt::CaseInsensitive) != 0)
            continue;
        if (byZel2) {
            bool any = false;
            for (const QString& zel2 : experiment.value(QStringLiteral("zel2s")).toStringList()) any = any || zel2s.contains(zel2);
            if (!any) continue;
        }
        kept.append(experiment);
    }
    response.insert(QStringLiteral("Experiments"), kept);
    return true;
}
