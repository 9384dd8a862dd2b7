// What the transaction manager tells the clients: state changes of the
// transactions and of the service, progress per transaction and overall,
// errors, the network state and the proxy-credential question.
#include "TransactionManager.h"

#include "DownloadManager.h"
#include "IPCManager.h"
#include "Logging.h"
#include "ProxyInfo.h"
#include "Transaction.h"

namespace {
const QString kSource = QStringLiteral("TransactionMgr");
constexpr int kProxyAuthenticationError = 0x70000008;

// A download's failure as the client sees it; both kinds ask the user to act.
QVariantMap downloadErrorNotification(const QString& name, const QString& id, int error, const QString& text) {
    return {{QStringLiteral("_NOTIFICATION"), name},
            {QStringLiteral("Source"), QStringLiteral("DownloadMgr")},
            {QStringLiteral("Signal"), QStringLiteral("error")},
            {QStringLiteral("ID"), id},
            {QStringLiteral("ErrorCode"), error},
            {QStringLiteral("ErrorString"), text},
            {QStringLiteral("UserActionRequired"), QStringLiteral("true")}};
}

}  // namespace

void TransactionManager::post(Transaction* t, const QVariantMap& message) {
    if (m_ipc && t) m_ipc->post(t->clientId(), message);
}

void TransactionManager::connectTransaction(Transaction* t) {
    // Each report is bound to the transaction that sends it.
    connect(t, &Transaction::transactionStateChanged, this,
            [this, t](const QString&, int state) { onTransactionStateChanged(t, state); });
    connect(t, &Transaction::downloadProgressChange, this,
            [this, t](const QString& id, qint64 received, qint64 speed, qint64 remaining, qint64 total) {
                onDownloadProgressChange(t, id, received, speed, remaining, total);
            });
    connect(t, &Transaction::downloadError, this,
            [this, t](const QString& id, int error, const QString& text) { onDownloadError(t, id, error, text); });
    connect(t, &Transaction::downloadNetworkError, this,
            [this, t](const QString& id, int error, const QString& text) { onDownloadNetworkError(t, id, error, text); });
    connect(t, &Transaction::installError, this,
            [this, t](const QString& id, const QVariantMap& result) { onInstallError(t, id, result); });
    // downloadCompleted, downloadAborted, installCompleted, installAborted
    // and installProgressChange tell the clients nothing more: the state
    // notifications follow them.
}

void TransactionManager::notifyNewTransactions(const QList<Transaction*>& created) {
    for (Transaction* t : created) {
        QStringList ids;
        for (const QString& id : t->assetIds()) ids << id << collectSupersededIds(id);
        if (m_ipc)
            m_ipc->post(m_owningClient, {{QStringLiteral("_NOTIFICATION"), QStringLiteral("NEWTRANSACTION")},
                                         {QStringLiteral("Source"), kSource},
                                         {QStringLiteral("Signal"), QStringLiteral("transaction")},
                                         {QStringLiteral("ID"), t->id()},
                                         {QStringLiteral("IDList"), ids}});
        t->dump();
    }
}

void TransactionManager::onTransactionStateChanged(Transaction* t, int state) {
    if (!m_transactions.contains(t)) return;
    post(t, {{QStringLiteral("_NOTIFICATION"), QStringLiteral("TRANSACTIONSTATECHANGED")},
             {QStringLiteral("Source"), kSource},
             {QStringLiteral("ID"), t->id()},
             {QStringLiteral("State"), state}});
    if (state == Transaction::Finished && m_deployment == 1) addTargetedUpdates(t);
    if (state == Transaction::Finished || state == Transaction::Ended) {
        m_transactions.removeAll(t);
        t->disconnect(this);
        t->deleteLater();
    }
    const State now = currentState();
    followPausedState();
    if (now == Idle) {
        emit stateChanged(Idle);
        m_progressTimer.stop();
    } else if (now == Busy) {
        emit stateChanged(Busy);
        if (!m_progressTimer.isActive()) m_progressTimer.start();
    } else {
        m_progressTimer.stop();
    }
    if (m_ipc)
        m_ipc->broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("MVQUILLARYSVCSTATECHANGED")},
                          {QStringLiteral("Source"), kSource},
                          {QStringLiteral("State"), stateText(now)}});
}

void TransactionManager::onStateChanged(TransactionManager::State state) {
    if (state == Busy && !m_busyMutex) {
        m_busyMutex = WinHelper::CreateMutexHelper(kBusyMutexName);
    } else if (state == Idle && m_busyMutex) {
        WinHelper::ReleaseMutexHelper(m_busyMutex);
        m_busyMutex.reset();
    }
}

void TransactionManager::onDownloadProgressChange(Transaction* t, const QString& id, qint64 bytesReceived,
                                                  qint64 downloadSpeed, qint64 remainingTime, qint64 totalBytes) {
    if (!m_online || !m_transactions.contains(t)) return;
    post(t, {{QStringLiteral("_NOTIFICATION"), QStringLiteral("DOWNLOADPROGRESSCHANGE")},
             {QStringLiteral("Source"), kSource},
             {QStringLiteral("Signal"), QStringLiteral("downloadProgressChange")},
             {QStringLiteral("ID"), id},
             {QStringLiteral("BytesReceived"), bytesReceived},
             {QStringLiteral("DownloadSpeed"), downloadSpeed},
             {QStringLiteral("RemainingTime"), remainingTime},
             {QStringLiteral("TotalBytes"), totalBytes}});
}

void TransactionManager::onDownloadError(Transaction* t, const QString& id, int error, const QString& text) {
    if (!m_transactions.contains(t)) return;
    post(t, downloadErrorNotification(QStringLiteral("DOWNLOADERROR"), id, error, text));
}

void TransactionManager::onDownloadNetworkError(Transaction* t, const QString& id, int error, const QString& text) {
    if (!m_transactions.contains(t)) return;
    post(t, downloadErrorNotification(QStringLiteral("NETWORKERROR"), id, error, text));
}

void TransactionManager::onInstallError(Transaction* t, const QString& id, const QVariantMap& result) {
    if (!m_transactions.contains(t)) return;
    const quint32 exitCode = result.value(QStringLiteral("EXITCODE")).toUInt();
    const bool patchWrapper = result.value(QStringLiteral("QPWUPDATE")).toBool();
    if (exitCode != 350 && !(exitCode == 577 && patchWrapper)) return;
    post(t, {{QStringLiteral("_NOTIFICATION"), QStringLiteral("INSTALLERROR")},
             {QStringLiteral("Source"), QStringLiteral("InstallMgr")},
             {QStringLiteral("Signal"), QStringLiteral("error")},
             {QStringLiteral("ID"), id},
             {QStringLiteral("ErrorCode"), exitCode},
             {QStringLiteral("ErrorString"), result.value(QStringLiteral("ERRORSTRING")).toString()}});
}

void TransactionManager::onNetworkStatusChanged(bool online) {
    emit networkStatusChanged(online);
    m_online = online;
    if (!m_transactions.isEmpty() && m_ipc)
        m_ipc->broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("NETWORKSTATUSCHANGED")},
                          {QStringLiteral("Source"), QStringLiteral("DownloadMgr")},
                          {QStringLiteral("Signal"), QStringLiteral("onlineStateChanged")},
                          {QStringLiteral("State"), online}});
}

void TransactionManager::onTimeout() {
    if (!m_online || m_transactions.isEmpty()) return;
    TransactionStatistics overall;
    QStringList ids;
    for (const Transaction* t : m_transactions) {
        const TransactionStatistics s = t->statistics();
        overall.bytesReceived += s.bytesReceived;
        overall.bytesRemaining += s.bytesRemaining;
        overall.downloadSpeed += s.downloadSpeed;
        overall.totalBytes += s.totalBytes;
        overall.assetCount += s.assetCount;
        overall.pending += s.pending;
        overall.paused += s.paused;
        overall.downloading += s.downloading;
        overall.installQueued += s.installQueued;
        overall.installing += s.installing;
        const qint64 computed = TransactionStatistics::remainingFor(overall.totalBytes - overall.bytesReceived,
                                                                    overall.downloadSpeed);
        overall.remainingTime = qMax(s.remainingTime, computed);
        ids << t->id();
    }
    if (overall == m_lastOverall) return;
    m_lastOverall = overall;
    post(m_transactions.first(), {{QStringLiteral("_NOTIFICATION"), QStringLiteral("OVERALLPROGRESSCHANGE")},
                                  {QStringLiteral("Source"), QStringLiteral("InstallMgr")},
                                  {QStringLiteral("Signal"), QStringLiteral("overallProgressChanged")},
                                  {QStringLiteral("DownloadedBytes"), overall.bytesReceived},
                                  {QStringLiteral("RemainingBytes"), overall.bytesRemaining},
                                  {QStringLiteral("DownloadSpeed"), overall.downloadSpeed},
                                  {QStringLiteral("RemainingTime"), overall.remainingTime},
                                  {QStringLiteral("TotalDownloadBytes"), overall.totalBytes},
                                  {QStringLiteral("ActiveDownloads"), overall.assetCount},
                                  {QStringLiteral("PendingDownloads"), overall.pending},
                                  {QStringLiteral("PausedDownloads"), overall.paused},
                                  {QStringLiteral("Downloadings"), overall.downloading},
                                  {QStringLiteral("PendingInstalls"), overall.installQueued},
                                  {QStringLiteral("Installings"), overall.installing},
                                  {QStringLiteral("DownloadIDs"), ids}});
}

void TransactionManager::onProxyAuthenticationRequired(const QString& source, ProxyInfo& proxy, bool& ok) {
    if (!m_ipc) return;
    QVariantMap reply;
    m_ipc->send(m_owningClient,
                {{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("PROXYAUTHENTICATIONREQUIRED")},
                 {QStringLiteral("Source"), source},
                 {QStringLiteral("ErrorCode"), kProxyAuthenticationError}},
                reply);
    if (!reply.contains(QStringLiteral("UserAction")) || reply.value(QStringLiteral("UserAction")).toInt() != 1) return;
    proxy.proxyType = reply.value(QStringLiteral("_PROXYTYPE")).toInt();
    proxy.hostName = reply.value(QStringLiteral("_PROXYHOSTNAME")).toString();
    proxy.port = reply.value(QStringLiteral("_PROXYPORT")).toInt();
    proxy.userName = reply.value(QStringLiteral("_PROXYUSERNAME")).toString();
    proxy.password = reply.value(QStringLiteral("_PROXYPASSWORD")).toString();
    ok = true;
}

void TransactionManager::processProxyEvent(const QVariantMap& message, QVariantMap& reply) {
    const QString target = message.value(QStringLiteral("Target")).toString();
    if (target == QLatin1String("DownloadMgr")) {
        m_downloadManager->processProxyEvent(message, reply);
    } else if (target == QLatin1String("InstallMgr")) {
        reply = message;
        reply.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
    }
}
