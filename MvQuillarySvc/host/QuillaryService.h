#pragma once

#include "IPCMessageHandler.h"
#include "LaunchedProcesses.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class IPCManager;
class LevelDBController;
class SdsHandler;
class StoreReaders;
class SdsManager;
class SettingManager;
class SessionManager;
class AnalyticsUtil;
class DeployMgr;
class CURequest;
class QuillaryServiceSelfUpdateMgr;
class QuillaryServiceTaskScheduler;
class QuillaryServiceRequestHandler;
class QuillaryServiceTask;
class AssetManager;
class InstalledProducts;
class SystemWatcher;
class TransactionManager;

// The spine of the service: creates, owns and destroys every component,
// carries the run mode and the preview and online flags, and routes every
// message of the local servers to the request handler registered for it.
// Everything here runs on the service's main thread.
class QuillaryService : public IPCMessageHandler {
    Q_OBJECT
public:
    enum RunMode { ServiceMode = 0, DeploymentMode = 1 };

    // Run mode 1 when the command line's `deployment` switch is not empty.
    explicit QuillaryService(QObject* parent = nullptr);
    // Deletes the components in the order AnalyticsUtil, (the request map),
    // SessionManager, SettingManager, SdsManager, SdsHandler,
    // LevelDBController, IPCManager, with the later subsystems' components in
    // their places.
    ~QuillaryService() override;

    // Creates the components in start order; checks no result.
    void start();
    // Logs "Service Stopped" (and removes the self-update task in service mode).
    void stop();

    int mode() const;
    bool isServiceMode() const;
    bool isDeploymentMode() const;
    bool isPreviewMode() const;
    bool isOnline() const;
    // The transaction manager's state is Busy / Idle (idle before start).
    bool isBusy() const;
    bool isIdle() const;

    // A new server task by name for clientId, owned by the caller; null for
    // a name no task serves and before start. The update-feed task hands its
    // assets to the asset manager and follows its check-now signal.
    QuillaryServiceTask* createTask(const QString& clientId, const QString& taskName);

    // Inserts or replaces the handler of name (exact, case-sensitive).
    void registerRequestHandler(const QString& name, QuillaryServiceRequestHandler* handler);
    // Drops every entry of handler; a handler calls it before it is deleted,
    // so no request is ever dispatched to a deleted object.
    void unregisterRequestHandler(QuillaryServiceRequestHandler* handler);

    // Validates (when the message has `_REQUEST`) and dispatches by
    // `_REQUEST`, then `_NOTIFICATION`, then `_PROTOCOL`. A message without
    // `_REQUEST` (a document-store command) is taken from root or the
    // service's account, and from other callers only as SdsAccessRule admits
    // (else ErrorCode 11); `_PROXYTYPE` changes only the
    // proxy of a `_USERID` the caller may act for. No handler: ErrorCode 3,
    // "Invalid request: " + the message's logging form (without the peer
    // data, credentials masked, at most 4096 characters).
    void processRequest(const QVariantMap& message, QVariantMap& result);
    // Routes a message of the per-user proxy by its "Target"; from a peer
    // that is not a proxy the service started (launchedProcesses), refused
    // with ErrorCode 11 and logged.
    void processProxyEvent(const QVariantMap& message, QVariantMap& result);
    // False with Status, ErrorCode and ErrorString filled into result: codes
    // 3 to 6 in this order, then 7 for a `_USERID` the connection's account
    // may not act for (PeerIdentity::mayActFor).
    bool validateRequest(const QVariantMap& message, QVariantMap& result);

    IPCManager* ipcManager() const;
    SettingManager* settingManager() const;
    SessionManager* sessionManager() const;
    // The document store (service mode only; null in deployment mode).
    SdsHandler* sdsHandler() const;
    SdsManager* sdsManager() const;
    // The consumable-units request; the asset manager feeds it and takes its assets.
    CURequest* cuRequest() const;
    InstalledProducts* installedProducts() const;
    SystemWatcher* systemWatcher() const;
    AssetManager* assetManager() const;
    TransactionManager* transactionManager() const;
    // The per-user proxy processes the service started; proxy events are
    // accepted only from them. The proxy launcher fills it.
    LaunchedProcesses& launchedProcesses() { return m_launchedProcesses; }

    // The registered clients that get the UI after a self-update: those with
    // application identifier "SKERROW" (any case) whose user is logged on
    // (exact comparison), in the order of the settings.
    QStringList clientsToLaunch() const;

    // Reply codes of the dispatch beyond the validation table: a `_USERID`
    // that is not the caller's account, and a message the caller may not send.
    static constexpr int kUserMismatchCode = 7;
    static constexpr int kNotPermittedCode = 11;

    // Removes from reply the members a handler copied from request unchanged
    // whose parsed size is over 64 KiB (IPCHeldSize): a large request is not
    // sent back to its client.
    static void dropLargeEchoes(const QVariantMap& request, QVariantMap& reply);

signals:
    void quit();

public slots:
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override;
    void onNeedsUpdate();
    void onClientRegistration();
    void onClientDisconnected();
    void onSelfUpdateComplete();
    void onNetworkStatusChanged(bool online);

private:
    IPCManager* m_ipcManager = nullptr;
    LevelDBController* m_levelDb = nullptr;
    SdsHandler* m_sdsHandler = nullptr;
    std::shared_ptr<StoreReaders> m_storeReaders;  // other accounts' store reads, off the main thread
    SdsManager* m_sdsManager = nullptr;
    InstalledProducts* m_installedProducts = nullptr;
    SystemWatcher* m_systemWatcher = nullptr;
    SettingManager* m_settingManager = nullptr;
    SessionManager* m_sessionManager = nullptr;
    DeployMgr* m_deployMgr = nullptr;
    AssetManager* m_assetManager = nullptr;
    TransactionManager* m_transactionManager = nullptr;
    QuillaryServiceTaskScheduler* m_taskScheduler = nullptr;
    QuillaryServiceSelfUpdateMgr* m_selfUpdateMgr = nullptr;
    CURequest* m_cuRequest = nullptr;
    QMap<QString, QuillaryServiceRequestHandler*> m_requests;
    AnalyticsUtil* m_analyticsUtil = nullptr;
    int m_mode = ServiceMode;
    bool m_preview = false;
    bool m_online = true;
    LaunchedProcesses m_launchedProcesses;
};
