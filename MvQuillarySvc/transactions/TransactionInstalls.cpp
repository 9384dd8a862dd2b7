// The install half of a transaction: handing the downloaded assets to the
// install manager and following the install program's results.
#include "Transaction.h"

#include "files/DirectoryHandle.h"

#include "AssetManager.h"
#include "InstallManager.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SettingManager.h"
#include "ZelReader.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

void Transaction::createInstalls() {
    for (const QString& id : m_assetIds) {
        const Asset* asset = m_assets ? m_assets->findAsset(id) : nullptr;
        if (!asset) {
            QYLOG(ERROR, QStringLiteral("Transaction::onDownloadCompleted: asset(%1) is not found.").arg(id));
            continue;
        }
        if (asset->downloadedFile().isEmpty() || !QFile::exists(asset->downloadedFile())) {
            QYLOG(ERROR, QStringLiteral("Transaction::onDownloadCompleted: asset(%1) - file does not exist.").arg(id));
            continue;
        }
        m_installs->setPeerDelivery(m_settings ? m_settings->useSwarmlet() : false);
        m_installs->createInstall(m_record.clientId, *asset);
    }
    setState(InstallsQueued);
}

void Transaction::onInstallStarted(const QString& id) {
    QYLOG(TRACE, QStringLiteral("Transaction::onInstallStarted: id = %1").arg(id));
    if (!holds(id)) return;
    if (m_state != Installing) setState(Installing);
    emit installStarted(id);
    if (!m_timer.isActive()) m_timer.start();
}

void Transaction::onInstallProgressChange(const QString& id, int progress) {
    if (holds(id)) emit installProgressChange(id, progress);
}

void Transaction::onInstallCompleted(const QString& id, const QVariantMap& result) {
    QYLOG(TRACE, QStringLiteral("Transaction::onInstallCompleted: id = %1").arg(id));
    if (!holds(id)) return;
    const ulong exitCode = result.value(QStringLiteral("EXITCODE")).toUInt();
    const QStringList skipped = result.contains(QStringLiteral("SKIPPED_UPDATE_IDS"))
                                    ? result.value(QStringLiteral("SKIPPED_UPDATE_IDS")).toStringList()
                                    : QStringList();
    emit installCompleted(id, exitCode);
    if (!skipped.isEmpty()) addSkippedUpdates(skipped);
    if (allAssetsDone())
        setState(Finished);
    else if (!hasActiveAssets())
        setState(Ended);
    m_installs->deleteInstall(id);
}

// The chained updates the install program skipped become assets of their own
// (visible), with the chain updates they supersede.
void Transaction::addSkippedUpdates(const QStringList& skipped) {
    QVariantMap chain;
    MvQuillaryUtil::JsonToQVariantMap(m_updateInfo, chain);
    if (chain.isEmpty()) return;
    if (chain.size() != 1)
        QYLOG(WARN, QStringLiteral("Transaction::onInstallCompleted: more than one product detected in chainedUpdateInfo."));
    const QVariantMap cu = chain.first().toMap().value(QStringLiteral("cuData")).toMap();
    QHash<QString, Asset> added;
    QVariantList extra;
    for (auto it = cu.cbegin(); it != cu.cend(); ++it) {
        if (!skipped.contains(normalizeZel(it.key()))) continue;
        const QVariantMap item = it.value().toMap();
        Asset asset;
        asset.fromAppCastItem(item);
        asset.setValue(QStringLiteral("visible"), QStringLiteral("1"));
        added.insert(asset.id(), asset);
        for (const QString& superseded : item.value(QStringLiteral("supercedes")).toStringList())
            if (cu.contains(superseded)) extra << cu.value(superseded);
    }
    for (const QVariant& v : extra) {
        Asset asset;
        asset.fromAppCastItem(v.toMap());
        asset.setValue(QStringLiteral("visible"), QStringLiteral("1"));
        added.insert(asset.id(), asset);
    }
    if (!added.isEmpty() && m_assets) m_assets->newAsset(added, true);
}

void Transaction::onInstallAborted(const QString& id, ulong exitCode) {
    QYLOG(TRACE, QStringLiteral("Transaction::onInstallAborted: id = %1").arg(id));
    if (!holds(id)) return;
    emit installAborted(id, exitCode);
    m_installs->deleteInstall(id);
    cancel();
}

void Transaction::onInstallError(const QString& id, const QVariantMap& result) {
    QYLOG(TRACE, QStringLiteral("Transaction::onInstallError: id = %1").arg(id));
    if (!holds(id)) return;
    const quint32 exitCode = result.value(QStringLiteral("EXITCODE")).toUInt();
    if (exitCode == kRedownloadExitCode && m_assets && m_assets->findAsset(id)) {
        const QString file = m_assets->findAsset(id)->value(QStringLiteral("downloadedFile")).toString();
        // Only the package itself: a regular file, found from its folder
        // opened without following a link, so a folder swapped for a link
        // leads the removal nowhere else.
        if (!file.isEmpty()) {
            int error = 0;
            const DirectoryHandle folder = DirectoryHandle::open(QFileInfo(file).absolutePath(), error);
            const QString name = QFileInfo(file).fileName();
            struct stat info {};
            if (folder.isValid() && DirectoryHandle::isPlainName(name) && folder.statEntry(name, info, error) &&
                S_ISREG(info.st_mode))
                folder.removeFile(name, error);
        }
        m_assets->setAssetValue(id, QStringLiteral("downloadedFile"), QString());
    }
    emit installError(id, result);
    m_installs->deleteInstall(id);
    cancel();
}
