// AssetManager: merging new assets from the update feed, consumable-unit
// replies and install results into the store and the loaded assets.
#include "AssetManager.h"

#include "DeployMgr.h"
#include "InstalledProducts.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SdsManager.h"

#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace {

QString text(const Asset& asset, const char* key) { return asset.value(QLatin1String(key)).toString(); }

QString productKey(const Asset& asset, const QString& unitType) {
    return (text(asset, "prodLineCode") + QLatin1Char('&') + text(asset, "prodVersion") + QLatin1Char('&') + unitType +
            QLatin1Char('&') + text(asset, "releaseType") + QLatin1Char('&') + text(asset, "displayAs"))
        .toLower();
}

bool isPreviewAsset(const Asset& asset) {
    return text(asset, "publishState").compare(QLatin1String("preview"), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool AssetManager::newAppCast(const QHash<QString, Asset>& assets, bool checkNow) {
    if (!newAssets(assets, true, checkNow)) return false;
    emit assetRefreshRequired(QStringLiteral("newAppCast"));
    return true;
}

bool AssetManager::newAsset(const QHash<QString, Asset>& assets, bool notify) {
    if (!newAssets(assets, false, false)) return false;
    if (notify) emit assetRefreshRequired(QStringLiteral("newAsset"));
    return true;
}

QHash<QString, Asset> AssetManager::acceptedAssets(const QHash<QString, Asset>& assets) {
    QHash<QString, Asset> accepted;
    for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
        Asset asset = it.value();
        if (!Asset::isValidId(asset.id())) {
            QYLOG(WARN, QStringLiteral("AssetManager::newAssets: an item without a usable id is left out"));
            continue;
        }
        if (accepted.contains(asset.id())) {
            QYLOG(WARN, QStringLiteral("AssetManager::newAssets: a second item with id %1 is left out").arg(asset.id()));
            continue;
        }
        asset.setState(normalisedState(asset.value(QStringLiteral("state")), asset.id()));
        accepted.insert(asset.id(), asset);
    }
    return accepted;
}

bool AssetManager::newAssets(const QHash<QString, Asset>& incoming, bool appcast, bool checkNow) {
    QYLOG(TRACE, QStringLiteral("AssetManager::newAssets. appcast = %1, checkNow = %2").arg(appcast ? 1 : 0).arg(checkNow ? 1 : 0));
    const QHash<QString, Asset> assets = acceptedAssets(incoming);
    const bool preview = isPreviewMode();
    for (auto it = m_assets.begin(); it != m_assets.end();) {
        const bool prune = (it->isUpdate() && !it->data().contains(QStringLiteral("zels"))) || (!preview && isPreviewAsset(*it));
        it = prune ? m_assets.erase(it) : std::next(it);
    }
    if (isDeploymentMode()) populateNewAssetsForDeployment(assets);
    else populateNewAssetsForStandalone(assets, appcast);
    QList<Asset> reported;
    for (const Asset& asset : std::as_const(m_newAssetList))
        if (asset.state() == -1 || findAsset(asset.id())) reported << asset;
    if (reported.isEmpty()) QYLOG(INFO, QStringLiteral("AssetManager::newAssets: no new asset"));
    else dumpAssets(reported, QStringLiteral("newAssets"));
    m_newAssetList.clear();
    // The deployment's files are written by state changes and at the end
    // only: reading them back now would drop what this merge added.
    if (!isDeploymentMode()) loadAssets();
    if (checkNow) emit checkNowFinished();
    return true;
}

void AssetManager::buildProductIndex(const QHash<QString, Asset>& assets, QVariantMap& index) {
    for (const Asset& asset : assets)
        if (text(asset, "unitType") == QLatin1String("prd")) index.insert(productKey(asset, QStringLiteral("prd")), asset.id());
}

bool AssetManager::isDuplicateProduct(const QVariantMap& index, const Asset& asset) {
    const auto it = index.constFind(productKey(asset, text(asset, "unitType")));
    return it != index.constEnd() && it.value().toString() != asset.id();
}

bool AssetManager::isAssetChanged(const Asset& stored, const Asset& incoming) {
    const QString updated = QStringLiteral("lastUpdatedDate");
    if (incoming.data().contains(updated) && incoming.value(updated) != stored.value(updated)) return true;
    for (const char* key : {"publishState", "longDesc"})
        if (incoming.value(QLatin1String(key)) != stored.value(QLatin1String(key))) return true;
    if (incoming.type() != stored.type()) return true;
    return incoming.value(QStringLiteral("displayAs")) != stored.value(QStringLiteral("displayAs"));
}

bool AssetManager::isStillInstalled(const Asset& asset) const {
    if (asset.state() == 14) return true;
    if (!asset.isProduct() && !asset.hasServiceType(2)) return false;
    return m_installedProducts && m_installedProducts->contains(asset.prodLineCode(), text(asset, "prodVersion"));
}

void AssetManager::populateNewAssetsForStandalone(const QHash<QString, Asset>& assets, bool appcast) {
    if (isDeploymentMode() || !m_sdsManager) return;
    m_newAssetList.clear();
    QVariantMap existingIndex;
    buildProductIndex(m_assets, existingIndex);
    for (Asset incoming : assets) {
        const QString id = incoming.id();
        Asset stored;
        bool found = m_sdsManager->findAsset(QString::number(incoming.type()), id, stored);
        const auto loaded = m_assets.constFind(id);
        if (!found && loaded != m_assets.constEnd()) {
            const Asset known = *loaded;
            found = m_sdsManager->findAsset(QString::number(known.type()), id, stored);
            QYLOG(DEBUG, QStringLiteral("AssetManager::populateNewAssetsForStandalone: asset with different type detected. "
                                        "asset id: %1. asset type: %2 versus %3. foundInSds: %4")
                             .arg(id, QString::number(known.type()), QString::number(incoming.type()),
                                  QString::number(found ? 1 : 0)));
            if (known.hasServiceType(7))
                for (const char* key : {"type", "unitType", "serviceType"})
                    incoming.setValue(QLatin1String(key), known.value(QLatin1String(key)));
        }
        if (found) {
            mergeStored(incoming, stored);
        } else if (incoming.isRetired()) {
            continue;
        } else if (appcast || incoming.state() == 14 || !isDuplicateProduct(existingIndex, incoming)) {
            QYLOG(TRACE, QStringLiteral("AssetManager::populateNewAssetsForStandalone: add asset %1 new to SDS").arg(id));
            incoming.updateLaunchPath(QString());
            if (!m_sdsManager->saveAsset(incoming)) {
                QYLOG(ERROR, QStringLiteral("AssetManager::populateNewAssetsForStandalone: asset %1 could not be stored").arg(id));
                continue;
            }
            m_assets.insert(id, incoming);
            m_newAssetList.append(incoming);
        } else {
            QYLOG(DEBUG, QStringLiteral("AssetManager::populateNewAssetsForStandalone: duplicated asset in SDS found, "
                                        "ignore %1 for CU request")
                             .arg(id));
        }
    }
    validateAssets();
    if (appcast) dropAbsentFromFeed(assets);
}

void AssetManager::mergeStored(Asset incoming, const Asset& stored) {
    const QString id = incoming.id();
    bool changed = isAssetChanged(stored, incoming);
    incoming.setState(normalisedState(stored.value(QStringLiteral("state")), id));
    QString downloaded = stored.downloadedFile();
    if (!downloaded.isEmpty()) {
        const QString oldName = QFileInfo(downloaded).fileName();
        const QString newName = Asset::packageFileName(incoming.downloadUrl());
        if (newName.isEmpty() && !incoming.downloadUrl().isEmpty()) {
            // A name that could point elsewhere ("%2E%2E") names no package.
            QYLOG(WARN, QStringLiteral("AssetManager::mergeStored: %1: the package url names no valid file").arg(id));
            downloaded.clear();
            changed = true;
        } else if (!oldName.isEmpty() && !newName.isEmpty() && oldName != newName) {
            downloaded = MvQuillaryUtil::pathAppend(QFileInfo(downloaded).path(), newName);
            changed = true;
        }
    }
    incoming.setValue(QStringLiteral("downloadedFile"), downloaded);
    if (incoming.updateLaunchPath(text(stored, "launchPath"))) changed = true;
    if (stored.state() == 14) {
        incoming.setValue(QStringLiteral("visible"), stored.value(QStringLiteral("visible"), true));
        if (incoming.isProduct() || incoming.hasServiceType(2)) {
            incoming.setState(0);
            changed = true;
        }
    }
    // One write: a crash leaves the stored asset or its replacement, never neither.
    const bool ok = stored.type() == incoming.type()
                        ? m_sdsManager->replaceAsset(incoming)
                        : m_sdsManager->moveAsset(QString::number(stored.type()), incoming);
    if (!ok) {
        QYLOG(ERROR, QStringLiteral("AssetManager::populateNewAssetsForStandalone: asset %1 could not be replaced").arg(id));
        return;
    }
    if (!changed) return;
    m_assets.insert(id, incoming);
    QYLOG(TRACE, QStringLiteral("AssetManager::populateNewAssetsForStandalone: asset %1 is changed").arg(id));
    m_newAssetList.append(incoming);
}

void AssetManager::dropAbsentFromFeed(const QHash<QString, Asset>& incoming) {
    QVariantMap newIndex;
    buildProductIndex(incoming, newIndex);
    const QStringList ids = m_assets.keys();
    for (const QString& id : ids) {
        Asset& existing = m_assets[id];
        const QString type = QString::number(existing.type());
        if (isDuplicateProduct(newIndex, existing)) {
            QYLOG(DEBUG, QStringLiteral("AssetManager::populateNewAssetsForStandalone: duplicated new asset found, "
                                        "remove %1 from SDS for appCast")
                             .arg(id));
            if (m_sdsManager->deleteAsset(type, id)) m_assets.remove(id);
            else QYLOG(ERROR, QStringLiteral("AssetManager::populateNewAssetsForStandalone: %1 could not be deleted").arg(id));
        } else if (incoming.contains(id)) {
            continue;
        } else if (isStillInstalled(existing)) {
            if (m_sdsManager->setAssetState(type, id, QStringLiteral("14"))) existing.setState(14);
            else QYLOG(ERROR, QStringLiteral("AssetManager::populateNewAssetsForStandalone: state of %1 could not be stored").arg(id));
        } else if (m_sdsManager->deleteAsset(type, id)) {
            existing.setState(-1);
            m_newAssetList.append(existing);
            m_assets.remove(id);
        } else {
            QYLOG(ERROR, QStringLiteral("AssetManager::populateNewAssetsForStandalone: %1 could not be deleted").arg(id));
        }
    }
}

void AssetManager::populateNewAssetsForDeployment(const QHash<QString, Asset>& assets) {
    if (!isDeploymentMode() || !m_deployMgr) return;
    m_newAssetList.clear();
    QSet<QString> ids;
    for (Asset incoming : assets) {
        if (incoming.isRetired()) continue;
        const QString id = incoming.id();
        incoming.setValue(QStringLiteral("downloadedFile"), m_deployMgr->getUpdateValue(id, QStringLiteral("downloadedFile")).toString());
        if (!m_deployMgr->isNewUpdate(id)) {
            const int recorded = m_deployMgr->getUpdateState(id);
            if (m_deployMgr->isTargetedUpdate(id)) incoming.setState(recorded);
            else if (recorded != 0) incoming.setState(1);
        }
        m_assets.insert(id, incoming);
        m_newAssetList.append(incoming);
        ids.insert(id);
    }
    m_deployMgr->retainTargetedUpdates(ids);
}
