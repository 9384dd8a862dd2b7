// AssetManager: installed products added, changed and removed; the
// consumable-unit request and the check-now of the update feed.
#include "AssetManager.h"

#include "IPCManager.h"
#include "InstalledProducts.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SdsManager.h"
#include "ZelReader.h"

#include <QSet>

// Sets the pending flag before requestDataFromServer, so a check-now is requested even when every
// installed package already has an asset. Launch paths are filled in first, from the same list of
// installed packages.
void AssetManager::onNewZel(const ZELList&) {
    QYLOG(TRACE, QStringLiteral("AssetManager::onNewZel"));
    m_checkNowPending = true;
    updateProdAssetLaunchPaths(installedPackageZels());
    requestDataFromServer();
}

// Asks for consumable units for installed packages that have no asset, then decides on the
// check-now. A missing package raises m_checkNowPending by itself, so a call with the flag down
// still ends in checkNow when, say, one package is unknown. With nothing missing and the flag down
// it does nothing.
void AssetManager::requestDataFromServer() {
    QYLOG(TRACE, QStringLiteral("AssetManager::requestDataFromServer"));
    const QStringList missing = findMissingZels(installedPackageZels());
    if (!missing.isEmpty()) {
        QYLOG(DEBUG, QStringLiteral("AssetManager::requestDataFromServer: CU request required"));
        emit cuDataRequired(missing);
        m_checkNowPending = true;
    }
    if (!m_checkNowPending) return;
    if (isInstallToolDetected()) {
        checkNow();
    } else {
        QYLOG(DEBUG, QStringLiteral("AssetManager::requestDataFromServer: No install tool detected. CheckNow skipped."));
        // The request is dropped, not postponed: a later call needs a new reason to raise the
        // flag.
        m_checkNowPending = false;
    }
}

void AssetManager::checkNow() {
    QYLOG(DEBUG, QStringLiteral("AssetManager::checkNow"));
    // Cleared before the signal goes out, so a slot that raises the flag again during the emit is
    // not overwritten.
    m_checkNowPending = false;
    emit checkNowRequired();
}

// Looks up the normalised form in m_assets but returns the value as it was given, in the order of
// the input.
QStringList AssetManager::findMissingZels(const QStringList& zels) const {
    QStringList missing;
    for (const QString& zel : zels)
        if (!m_assets.contains(normalizeZel(zel))) missing << zel;
    return missing;
}

void AssetManager::updateProdAssetLaunchPaths(const QStringList& zels) {
    // The set drops exact repeats only, because the values are compared before normalisation; its
    // order is not defined, so the updates must not depend on each other.
    const QStringList distinct(QSet<QString>(zels.begin(), zels.end()).values());
    for (const QString& zel : distinct) updateProdAssetLaunchPath(zel);
}

// Fills the launch path of a stored product asset (type 1) that has none yet. A path already
// present is left alone, and the asset becomes installed (14) only after the new path was accepted
// by setAssetValue.
void AssetManager::updateProdAssetLaunchPath(const QString& zel) {
    if (!m_sdsManager) return;
    const QString id = normalizeZel(zel);
    Asset stored;
    if (!m_sdsManager->findAsset(QStringLiteral("1"), id, stored)) return;
    QYLOG(DEBUG, QStringLiteral("AssetManager::updateProdAssetLaunchPath: Prod Asset Id: %1").arg(id));
    if (!stored.value(QStringLiteral("launchPath")).toString().isEmpty()) return;
    // This changes only the local copy; setAssetValue below carries the found path over to the
    // managed asset.
    if (!stored.updateLaunchPath(QString())) return;
    if (setAssetValue(stored.id(), QStringLiteral("launchPath"), stored.value(QStringLiteral("launchPath"))))
        setAssetState(stored.id(), 14);
}

void AssetManager::onZelMissed(const QStringList& zelList) {
    QYLOG(TRACE, QStringLiteral("AssetManager::onZelMissed"));
    if (!zelList.isEmpty()) emit cuDataRequired(zelList);
}

// Reloads first, so the changed products are matched against what the store holds now. Clients and
// slots hear of the change last, after the states have been set.
void AssetManager::onZelChanged(const ZELList& zelList) {
    QYLOG(TRACE, QStringLiteral("AssetManager::onZelChanged"));
    loadAssets();
    processChangedZels(zelList);
    notifyZelChanged();
    emit zelChanged();
}

void AssetManager::processChangedZels(const ZELList& zelList) {
    QStringList zels;
    ZelReader::getZelValues(zelList, zels);
    markChangedZelsInstalled(zels);
    // Holds what markChangedZelsInstalled left in the list, so a product matched to a known asset
    // is not requested again.
    if (!zels.isEmpty()) emit cuDataRequired(zels);
}

// Sets uninstalled assets whose newzel is among the changed values to installed, and takes those
// values out of the caller's list. If the uninstalled assets cannot be read, the list stays whole
// and all of it is requested.
void AssetManager::markChangedZelsInstalled(QStringList& zels) {
    if (zels.isEmpty()) return;
    QList<Asset> uninstalled;
    if (!getUninstalledAssets(uninstalled)) return;
    for (const Asset& asset : std::as_const(uninstalled)) {
        const QString newzel = asset.value(QStringLiteral("newzel")).toString();
        if (newzel.isEmpty() || !zels.contains(newzel, Qt::CaseInsensitive)) continue;
        // Announced a second time only when the store holds the state.
        if (setAssetState(asset.id(), 14)) broadcastStateChanged(asset, 14);
        zels.removeAll(newzel);
    }
}

void AssetManager::notifyZelChanged() {
    if (!m_ipcManager) return;
    m_ipcManager->broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("ZELCHANGED")},
                             {QStringLiteral("Source"), QStringLiteral("AssetMgr")},
                             {QStringLiteral("Signal"), QStringLiteral("zelChanged")}});
}

void AssetManager::onAssetChanged() {
    QYLOG(TRACE, QStringLiteral("AssetManager::onAssetChanged"));
    loadAssets();
}

void AssetManager::onAssetInstalled(const QString& id) {
    QYLOG(TRACE, QStringLiteral("AssetManager::onAssetInstalled %1").arg(id));
    loadAssets();
    const Asset* asset = findAsset(id);
    if (!asset) return;
    // The copy keeps the broadcast independent of the pointer into the managed assets while
    // setAssetState works on them.
    const Asset copy = *asset;
    if (setAssetState(id, 14)) broadcastStateChanged(copy, 14);
}

// Checks all assets after a removal, not just those named in zelList: products lose a launch path
// that no longer resolves, chained updates without any known product are deleted, and installed
// major upgrades missing from the installed products return to state 0.
void AssetManager::onZelRemoved(const QStringList& zelList) {
    QYLOG(DEBUG, QStringLiteral("AssetManager::onZelRemoved"));
    loadAssets();
    QStringList removed;
    bool launchPathReset = false;
    // Iterates over a copy of the ids, and deleted ones are collected in removed, so m_assets
    // keeps its entries until the loop is over.
    const QStringList ids = m_assets.keys();
    for (const QString& id : ids) {
        Asset* asset = findAsset(id);
        if (!asset) continue;
        if (asset->type() == 1) {
            const QString launchPath = asset->value(QStringLiteral("launchPath")).toString();
            QString resolved;
            if (launchPath.isEmpty() || MvQuillaryUtil::getLaunchPath(launchPath, resolved)) continue;
            QYLOG(DEBUG, QStringLiteral("AssetManager::onZelRemoved: reset launch path to empty for asset: %1").arg(id));
            if (setAssetValue(id, QStringLiteral("launchPath"), QString())) launchPathReset = true;
        } else if (asset->isChainedUpdate()) {
            bool known = false;
            // One target product with stored information is enough to keep the chained update.
            for (const QString& key : asset->zelKeys()) {
                QString info;
                if (m_sdsManager && m_sdsManager->findProdInfo(normalizeZel(key), info)) {
                    known = true;
                    break;
                }
            }
            if (known) continue;
            QYLOG(DEBUG, QStringLiteral("AssetManager::onZelRemoved: remove chained update %1 from SDS").arg(id));
            if (m_sdsManager && m_sdsManager->deleteAsset(QString::number(asset->type()), id)) removed << id;
            else QYLOG(ERROR, QStringLiteral("AssetManager::onZelRemoved: chained update %1 could not be deleted").arg(id));
        } else if (asset->isUpgradeRelease() && asset->isDisplayedAsUpdate() && asset->state() == 14) {
            if (m_installedProducts &&
                m_installedProducts->contains(asset->prodLineCode(), asset->value(QStringLiteral("prodVersion")).toString()))
                continue;
            QYLOG(DEBUG, QStringLiteral("AssetManager::onZelRemoved: major upgrade %1 is uninstalled").arg(id));
            setAssetState(id, 0);
        }
    }
    for (const QString& id : std::as_const(removed)) m_assets.remove(id);
    // One refresh covers all deletions and path resets; a state reset alone does not cause it.
    if (!removed.isEmpty() || launchPathReset) emit assetRefreshRequired(QStringLiteral("zelRemoved"));
    // Only a value without an ampersand asks for a check-now: "{G}" raises the flag, "L&1&X" does
    // not.
    for (const QString& zel : zelList)
        if (!zel.contains(QLatin1Char('&'))) m_checkNowPending = true;
    if (m_checkNowPending) requestDataFromServer();
}

// An empty reply changes neither the assets nor the pending flag.
void AssetManager::onEmptyServerResponse() {}

// Passes the reason on unchanged as the Signal field, for example "zelRemoved" from onZelRemoved.
void AssetManager::onAssetRefreshRequired(const QString& signal) {
    QYLOG(TRACE, QStringLiteral("AssetManager::onAssetRefreshRequired"));
    if (!m_ipcManager) return;
    m_ipcManager->broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("ASSETREFRESHREQUIRED")},
                             {QStringLiteral("Source"), QStringLiteral("AssetMgr")},
                             {QStringLiteral("Signal"), signal}});
}
