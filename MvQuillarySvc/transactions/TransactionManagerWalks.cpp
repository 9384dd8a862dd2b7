// How an install request becomes transactions: grouping by product, the
// dependency walk (dependencies before dependents), the supersede walk of
// updates and the creation of the transactions.
#include "TransactionManager.h"

#include "AssetManager.h"
#include "DownloadManager.h"
#include "InstallManager.h"
#include "Transaction.h"

#include <QMap>

TransactionManager::IdSplit TransactionManager::splitIdList(const QVariantMap& data) const {
    IdSplit split;
    for (const QString& id : data.value(QStringLiteral("IDList")).toStringList()) {
        const Asset* asset = m_assets ? m_assets->findAsset(id) : nullptr;
        if (!asset) continue;
        (asset->hasZel2() ? split.updates : split.plain) << id;
    }
    return split;
}

bool TransactionManager::blockedByPendingRestart(const QStringList& ids) const {
    for (const QString& id : ids)
        if (isProductLike(id)) return true;
    return false;
}

bool TransactionManager::hasUnheldAsset(const QStringList& assetIds) const {
    for (const QString& id : assetIds)
        if (transactionsHoldingAsset(id).isEmpty()) return true;
    return false;
}

void TransactionManager::collectDependencies(const Asset& asset, QStringList& visited, QStringList& assetList,
                                             QList<Transaction*>& overlapping) const {
    if (asset.state() == 14 && !asset.isInstallable()) return;
    if (visited.contains(asset.id())) return;
    visited << asset.id();
    overlapping += transactionsHoldingAsset(asset.id());
    for (const QString& dep : asset.value(QStringLiteral("dependency")).toStringList()) {
        const Asset* d = m_assets->findAsset(dep);
        if (d && d->state() != 14) {
            const Asset copy = *d;
            collectDependencies(copy, visited, assetList, overlapping);
        }
    }
    assetList << asset.id();
}

QList<Transaction*> TransactionManager::createTransactions(const QStringList& ids, bool configurable,
                                                           const QString& installPath, const QString& contentPath) {
    // Groups by product key, each ordered newest releaseDate first (equal
    // dates keep request order).
    QMap<QString, QList<Asset>> groups;
    for (const QString& id : ids) {
        const Asset* found = m_assets ? m_assets->findAsset(id) : nullptr;
        if (!found) continue;
        const Asset asset = *found;
        QList<Asset>& group = groups[asset.productKey()];
        int at = group.size();
        for (int i = 0; i < group.size(); ++i)
            if (group.at(i).id() != asset.id() && !asset.isReleasedNoLaterThan(group.at(i))) {
                at = i;
                break;
            }
        group.insert(at, asset);
    }
    QList<Transaction*> created;
    for (const QList<Asset>& group : groups) {
        if (group.isEmpty()) continue;
        QStringList assetList;
        QList<Transaction*> overlapping;
        for (const Asset& asset : group) {
            QStringList visited;
            collectDependencies(asset, visited, assetList, overlapping);
            // A cumulative update holds what the older ones of its product bring.
            if (m_deployment != 1 && asset.patchMethod() == 1) break;
        }
        if (!assetList.isEmpty() && hasUnheldAsset(assetList))
            created << makeTransaction(group.first().id(), assetList, overlapping, configurable, installPath, contentPath,
                                       false);
    }
    return created;
}

QList<Transaction*> TransactionManager::createTransactionsWithUpdates(const QStringList& ids, const QVariantMap& data,
                                                                      bool configurable, const QString& installPath,
                                                                      const QString& contentPath) {
    const QStringList ordered = orderUpdates(ids);
    QStringList visited;
    QList<Transaction*> overlapping;
    QList<Transaction*> created;
    const bool installUpdates = data.value(QStringLiteral("InstallUpdates")).toString() == QLatin1String("true");
    for (const QString& id : ordered) {
        const Asset* found = m_assets->findAsset(id);
        if (!found) continue;
        const Asset asset = *found;
        QStringList assetList;
        collectDependencies(asset, visited, assetList, overlapping);
        if (!assetList.isEmpty() && hasUnheldAsset(assetList))
            created << makeTransaction(id, assetList, overlapping, configurable, installPath, contentPath, installUpdates);
    }
    for (Transaction* t : created) t->pruneAssetIds(ids);
    return created;
}

QStringList TransactionManager::orderUpdates(const QStringList& ids) const {
    QStringList order;
    QSet<QString> superseded;
    QSet<QString> inProgress;
    for (const QString& id : ids) orderUpdate(id, order, superseded, inProgress);
    QStringList result;
    for (int i = order.size() - 1; i >= 0; --i)
        if (m_assets->findAsset(order.at(i))) result << order.at(i);
    return result;
}

void TransactionManager::orderUpdate(const QString& id, QStringList& order, QSet<QString>& superseded,
                                     QSet<QString>& inProgress) const {
    const Asset* found = m_assets ? m_assets->findAsset(id) : nullptr;
    if (!found || inProgress.contains(id)) return;
    const Asset asset = *found;
    for (const QString& s : asset.value(QStringLiteral("supercedes")).toStringList()) {
        superseded.insert(s);
        order.removeAll(s);
    }
    if (superseded.contains(id) || order.contains(id)) return;
    inProgress.insert(id);
    for (const QString& dep : asset.value(QStringLiteral("dependency")).toStringList())
        orderUpdate(dep, order, superseded, inProgress);
    inProgress.remove(id);
    if (!superseded.contains(id) && !order.contains(id)) order << id;
}

QStringList TransactionManager::collectSupersededIds(const QString& id) const {
    QStringList out;
    QSet<QString> expanded;
    std::function<void(const QString&)> expand = [&](const QString& from) {
        if (expanded.contains(from)) return;
        expanded.insert(from);
        const Asset* asset = m_assets ? m_assets->findAsset(from) : nullptr;
        if (!asset || asset->state() == 14) return;
        const QStringList list = asset->value(QStringLiteral("supercedes")).toStringList();
        out += list;
        for (const QString& s : list) expand(s);
    };
    expand(id);
    return out;
}

Transaction* TransactionManager::makeTransaction(const QString& id, const QStringList& assetIds,
                                                 const QList<Transaction*>& overlapping, bool configurable,
                                                 const QString& installPath, const QString& contentPath,
                                                 bool installUpdates) {
    TransactionRecord record;
    record.deployment = m_deployment;
    record.configurable = configurable;
    record.id = id;
    record.clientId = m_owningClient;
    record.installPath = installPath;
    record.contentPath = contentPath;
    record.installUpdates = installUpdates;
    auto* t = new Transaction(record, m_assets, m_settings, m_downloadManager, m_installManager, m_service);
    for (const QString& assetId : assetIds) t->addAssetId(assetId);
    for (Transaction* o : overlapping) t->addOverlappingTransaction(o);
    m_transactions << t;
    connectTransaction(t);
    return t;
}
