/*
 * Builds the service's components in dependency order, routes IPC messages to them and takes them
 * down again. start() chooses the components by mode, and those that answer requests enter
 * themselves in m_requests. An incoming message reaches processIPCMessage, which separates proxy
 * events from requests. A request is validated, may update its user's proxy settings, and goes to
 * the handler found in m_requests; the reply loses its peer data and large echoes before it is
 * returned. Teardown empties that table first and deletes the IPC manager last.
 */
#include "QuillaryService.h"

#include "AnalyticsUtil.h"
#include "AppCastRequest.h"
#include "CURequest.h"
#include "AssetManager.h"
#include "CommandLine.h"
#include "DeployMgr.h"
#include "FWXWrapper.h"
#include "IPCHeldSize.h"
#include "IPCManager.h"
#include "InstallFrameworkWatcher.h"
#include "InstalledProducts.h"
#include "LevelDBController.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "ProxyLauncher.h"
#include "QuillaryServiceClientState.h"
#include "QuillaryServiceRequestHandler.h"
#include "QuillaryServiceSelfUpdateMgr.h"
#include "QuillaryServiceTaskScheduler.h"
#include "SdsAccessRule.h"
#include "SdsHandler.h"
#include "SdsManager.h"
#include "StoreReaders.h"
#include "SessionManager.h"
#include "ServerManager.h"
#include "SettingManager.h"
#include "SystemWatcher.h"
#include "TransactionManager.h"

#include <QDir>
#include <QThread>
#include <QTimer>

namespace {

const QString kProtocol = QStringLiteral("MVQUILLARYSVC_1");
const QString kProxySource = QStringLiteral("MvQuillarySvcProxy");
// Log lines quote at most this much of a message (a client may send megabytes).
const int kMaxLoggedChars = 4096;

QString textOf(const QVariantMap& message, const char* key) { return message.value(QLatin1String(key)).toString(); }

// Sets the three error members and leaves whatever else result already holds.
void setError(QVariantMap& result, int code, const QString& text) {
    result.insert(QStringLiteral("Status"), QStringLiteral("ERROR"));
    result.insert(QStringLiteral("ErrorCode"), code);
    result.insert(QStringLiteral("ErrorString"), text);
}

// The message as the client sent it: without the peer data the server added.
QVariantMap asSent(const QVariantMap& message) {
    QVariantMap copy = message;
    copy.remove(PeerIdentity::kPeerUidKey);
    copy.remove(PeerIdentity::kPeerPidKey);
    return copy;
}

// The logging form of a message: proxy credentials removed, the sign-in
// token masked, cut to a bounded length.
QString loggingForm(const QVariantMap& message) {
    QVariantMap copy = message;
    const QString tokenKey = QStringLiteral("_OAUTH1TOKEN");
    // Masked only when present, so the log does not suggest a token that was never sent.
    if (copy.contains(tokenKey)) copy.insert(tokenKey, QStringLiteral("********"));
    QString text = MvQuillaryUtil::toLoggingString(copy, 1);
    // Cut after masking. A text of 5000 characters becomes its first 4096 plus "...", 4099 in all.
    if (text.size() > kMaxLoggedChars) text = text.left(kMaxLoggedChars) + QStringLiteral("...");
    return text;
}

// An id that is absent shows as "?", so a message the service built itself reads "uid ?, pid ?".
QString peerText(const QVariantMap& message) {
    return QStringLiteral("uid %1, pid %2")
        .arg(message.value(PeerIdentity::kPeerUidKey, QStringLiteral("?")).toString(),
             message.value(PeerIdentity::kPeerPidKey, QStringLiteral("?")).toString());
}

}  // namespace

QuillaryService::QuillaryService(QObject* parent) : IPCMessageHandler(parent) {
    const QString deployment = CommandLine::instance()->parameter(QStringLiteral("deployment")).toString();
    // Any non-empty value of the switch selects deployment mode; the value itself plays no part
    // here.
    m_mode = deployment.isEmpty() ? ServiceMode : DeploymentMode;
}

QuillaryService::~QuillaryService() {
    // Takes the member by reference and nulls it after the delete, so an accessor called later in
    // the teardown returns null and not a dangling pointer. Components that the current mode did
    // not create are skipped.
    auto drop = [](auto*& component, const char* name) {
        if (!component) return;
        QYLOG(TRACE, QStringLiteral("QuillaryService::~QuillaryService: deleting %1").arg(QLatin1String(name)));
        delete component;
        component = nullptr;
    };
    drop(m_analyticsUtil, "AnalyticsUtil");
    drop(m_installedProducts, "InstalledProducts");
    // The table holds plain pointers to components deleted below. Emptying it first keeps a lookup
    // from finding a handler that is already gone.
    m_requests.clear();
    drop(m_cuRequest, "CURequest");
    drop(m_taskScheduler, "QuillaryServiceTaskScheduler");
    drop(m_systemWatcher, "SystemWatcher");
    drop(m_selfUpdateMgr, "QuillaryServiceSelfUpdateMgr");
    drop(m_transactionManager, "TransactionManager");
    drop(m_sessionManager, "SessionManager");
    drop(m_settingManager, "SettingManager");
    drop(m_assetManager, "AssetManager");
    drop(m_deployMgr, "DeployMgr");
    drop(m_sdsManager, "SdsManager");
    // The order matters: first the servers lose the route to the readers, then the readers are
    // shut down, and only then does the SdsHandler they were built on go, followed by the database
    // beneath it.
    if (m_ipcManager) m_ipcManager->setStoreReaders(nullptr);
    if (m_storeReaders) m_storeReaders->shutdown();
    drop(m_sdsHandler, "SdsHandler");
    drop(m_levelDb, "LevelDBController");
    // Deleted last, since components above were constructed with a pointer to it.
    drop(m_ipcManager, "IPCManager");
}

void QuillaryService::start() {
    // The IPC manager is the first component created, so its pointer doubles as the started flag.
    if (m_ipcManager) return;  // started already
    // 1-2. The log: deployment mode logs where the `log` switch says, the service into its data folder.
    const QString logFolder = isDeploymentMode()
                                  ? CommandLine::instance()->parameter(QStringLiteral("log")).toString()
                                  : QDir::cleanPath(MvQuillarySvcUtil::getDataPath() + QStringLiteral("/Log/"));
    // INFO applies only until the settings can be read; the configured level replaces it below.
    Logging::instance().init(logFolder, INFO);

    // Only constructed here, because the next components need its pointer. Its servers start
    // further down, once the settings are available.
    m_ipcManager = new IPCManager(this);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created IPCManager"));
    m_analyticsUtil = new AnalyticsUtil(this, m_ipcManager);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created AnalyticsUtil"));
    m_settingManager = new SettingManager(isDeploymentMode(), m_ipcManager);
    m_settingManager->registerRequests(this);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created SettingManager"));

    // A missing setting counts as 2, text that is no number as 0, and the value is clamped to 0 to
    // 5, so "9" gives 5.
    const int level = m_settingManager->getValue(QStringLiteral("LoggingLevel"), QStringLiteral("2")).toInt();
    Logging::instance().setLoggingLevel(static_cast<LOG_LEVEL>(qBound(0, level, 5)));
    QYLOG(DEBUG, QStringLiteral("==================== Service %1 is starting ====================")
                     .arg(m_settingManager->version()));

    // Asks for encryption on all servers; IPCManager::start makes the exception for the request
    // manager server.
    m_ipcManager->start(true, m_settingManager->isVerboseLogging());

    // Service mode: the document store, InstalledProducts and SystemWatcher
    // (started at once), then the task scheduler.
    if (isServiceMode()) {
        m_levelDb = new LevelDBController(MvQuillarySvcUtil::getDataPath() + QStringLiteral("SecureDataStorage.sds"));
        if (!m_levelDb->lastStatus().ok())
            QYLOG(ERROR, QStringLiteral("QuillaryService::start: the document store cannot be opened: %1")
                             .arg(QString::fromStdString(m_levelDb->lastStatus().ToString())));
        // Each layer takes the one before it: the handler works on the database, and the readers
        // and the SdsManager work on the handler. A store that failed to open is logged, and the
        // start goes on with it.
        m_sdsHandler = new SdsHandler(m_levelDb);
        m_sdsHandler->initialize();
        m_sdsHandler->registerRequests(this);
        // Other accounts' reads are answered beside the main thread.
        m_storeReaders = std::make_shared<StoreReaders>(m_sdsHandler);
        // The servers are already running, so this sets the route on each existing one. It comes
        // after initialize() so that the readers get a handler that has been set up.
        m_ipcManager->setStoreReaders(m_storeReaders);
        m_sdsManager = new SdsManager(m_sdsHandler);
        QYLOG(TRACE, QStringLiteral("QuillaryService::start: created the document store"));
        m_installedProducts = new InstalledProducts;
        // The setting is in seconds: 30 becomes 30000 ms. The 1000LL makes the multiplication 64
        // bits wide. Set before the system watcher is created and started.
        InstallFrameworkWatcher::setMaxWaitMs(m_settingManager->maxWatchWaitSeconds() * 1000LL);
        m_systemWatcher = new SystemWatcher(m_sdsHandler, m_sdsManager, m_installedProducts);
        m_systemWatcher->start();
        QYLOG(TRACE, QStringLiteral("QuillaryService::start: created InstalledProducts and SystemWatcher"));
        m_taskScheduler = new QuillaryServiceTaskScheduler;
        QYLOG(TRACE, QStringLiteral("QuillaryService::start: created QuillaryServiceTaskScheduler"));
    }

    // The setting can switch preview mode on but not off: a flag that is already true stays true.
    m_preview = m_preview || m_settingManager->isPreview();

    if (isDeploymentMode()) {
        m_deployMgr = new DeployMgr(m_settingManager);
        QYLOG(TRACE, QStringLiteral("QuillaryService::start: created DeployMgr"));
    }

    FWXWrapper::install(m_settingManager);
    ServerManager::init(m_settingManager, m_ipcManager);

    // Deployment mode creates no task scheduler, so the session manager receives a null pointer
    // there.
    m_sessionManager = new SessionManager(this, m_ipcManager, m_taskScheduler, m_settingManager);
    m_sessionManager->registerRequests(this);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created SessionManager"));

    // Some of these pointers depend on the mode. In deployment mode the SdsManager, the system
    // watcher and the installed products are null; in service mode the DeployMgr is.
    m_assetManager = new AssetManager(this, m_ipcManager, m_sessionManager, m_sdsManager, m_systemWatcher, m_deployMgr,
                                      m_installedProducts);
    m_assetManager->registerRequests(this);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created AssetManager"));
    m_cuRequest = new CURequest(m_sdsManager, m_ipcManager, m_settingManager, m_sessionManager);
    // The two objects are tied together in both directions by signals: the asset manager's request
    // for data starts getCUData, and an asset that results comes back through newAsset. Neither
    // needs the other in its constructor.
    connect(m_assetManager, &AssetManager::cuDataRequired, m_cuRequest, &CURequest::getCUData);
    connect(m_cuRequest, &CURequest::newAsset, m_assetManager, &AssetManager::newAsset);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created CURequest"));
    m_transactionManager = new TransactionManager(this, isDeploymentMode() ? 1 : 0, m_ipcManager, m_assetManager,
                                                  m_settingManager, m_deployMgr);
    m_transactionManager->registerRequests(this);
    QYLOG(TRACE, QStringLiteral("QuillaryService::start: created TransactionManager"));

    if (isServiceMode()) {
        // Needs the task scheduler, which exists in service mode only. In deployment mode the
        // pointer stays null, and the slots that use it do nothing.
        m_selfUpdateMgr = new QuillaryServiceSelfUpdateMgr(this, m_taskScheduler, m_settingManager, m_ipcManager);
        m_selfUpdateMgr->registerRequests(this);
        QYLOG(TRACE, QStringLiteral("QuillaryService::start: created QuillaryServiceSelfUpdateMgr"));
    }

    QYLOG(DEBUG, QStringLiteral("==================== Service %1 started %2====================")
                     .arg(m_settingManager->version(), m_preview ? QStringLiteral("in preview mode ") : QString()));

    const QString launchClient = QStringLiteral("LaunchClient");
    // "True" and "TRUE" count as well; a missing setting reads as empty and launches nothing.
    if (m_settingManager->getValue(launchClient, QString()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        QYLOG(INFO, QStringLiteral("QuillaryService::start LaunchClient is set to true"));
        // Removed before the launch is even scheduled, so the setting works once and the next
        // start does not launch the clients again.
        m_settingManager->remove(launchClient);
        // Runs from the event loop 5 seconds later, so start() returns first.
        QTimer::singleShot(5000, this, &QuillaryService::onSelfUpdateComplete);
    }
}

void QuillaryService::stop() {
    // Only the scheduled task is removed here; the components live on until the destructor.
    if (isServiceMode() && m_selfUpdateMgr) m_selfUpdateMgr->removeSelfUpdateTask();
    QYLOG(INFO, QStringLiteral("Service Stopped"));
}

int QuillaryService::mode() const { return m_mode; }
bool QuillaryService::isServiceMode() const { return m_mode == ServiceMode; }
bool QuillaryService::isDeploymentMode() const { return m_mode == DeploymentMode; }
bool QuillaryService::isPreviewMode() const { return m_preview; }
bool QuillaryService::isOnline() const { return m_online; }
bool QuillaryService::isBusy() const {
    // Before the transaction manager exists the service is not busy, and isIdle() reports true.
    // The two test separate states, so a state that is neither Busy nor Idle makes both false.
    return m_transactionManager && m_transactionManager->currentState() == TransactionManager::Busy;
}
bool QuillaryService::isIdle() const {
    return !m_transactionManager || m_transactionManager->currentState() == TransactionManager::Idle;
}
TransactionManager* QuillaryService::transactionManager() const { return m_transactionManager; }

// These accessors lend the pointer and keep ownership here. They return null until start() has
// created the component; in deployment mode sdsHandler, sdsManager, installedProducts and
// systemWatcher stay null.
IPCManager* QuillaryService::ipcManager() const { return m_ipcManager; }
SettingManager* QuillaryService::settingManager() const { return m_settingManager; }
SessionManager* QuillaryService::sessionManager() const { return m_sessionManager; }
SdsHandler* QuillaryService::sdsHandler() const { return m_sdsHandler; }
SdsManager* QuillaryService::sdsManager() const { return m_sdsManager; }
CURequest* QuillaryService::cuRequest() const { return m_cuRequest; }
InstalledProducts* QuillaryService::installedProducts() const { return m_installedProducts; }
SystemWatcher* QuillaryService::systemWatcher() const { return m_systemWatcher; }
AssetManager* QuillaryService::assetManager() const { return m_assetManager; }

// The server tasks of a client: the update-feed request and the client-state upload.
QuillaryServiceTask* QuillaryService::createTask(const QString& clientId, const QString& taskName) {
    // A service that has not started has no settings for a task to read.
    if (!m_settingManager) return nullptr;
    if (taskName == QLatin1String("AppCastRequest")) {
        auto* task = new AppCastRequest(this, clientId, m_ipcManager, m_sdsManager, m_deployMgr, m_settingManager, m_sessionManager);
        // Ties the new task to the asset manager in both directions: feed results and empty
        // answers go to the manager, and its checkNowRequired reaches the task. Without an asset
        // manager the task is still returned, just unconnected.
        if (m_assetManager) {
            connect(task, &AppCastRequest::newAppCast, m_assetManager, &AssetManager::newAppCast);
            connect(task, &AppCastRequest::emptyServerResponse, m_assetManager, &AssetManager::onEmptyServerResponse);
            connect(m_assetManager, &AssetManager::checkNowRequired, task, &AppCastRequest::onCheckNowRequired);
        }
        return task;
    }
    if (taskName == QLatin1String("QuillaryServiceClientState"))
        return new QuillaryServiceClientState(this, clientId, m_ipcManager, m_sdsManager, m_settingManager, m_sessionManager);
    // An unknown name gives null, like a service that has not started, so callers have to test the
    // result.
    return nullptr;
}

void QuillaryService::registerRequestHandler(const QString& name, QuillaryServiceRequestHandler* handler) {
    if (!handler) return;
    // Registering a name again replaces its earlier handler. The table does not own handlers, so
    // one that goes away before the service has to be unregistered.
    m_requests.insert(name, handler);
}

void QuillaryService::unregisterRequestHandler(QuillaryServiceRequestHandler* handler) {
    // One handler may be registered under several names, so the whole table is walked. erase()
    // returns the next entry, which is why the iterator advances only in the other branch.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it.value() == handler) it = m_requests.erase(it);
        else ++it;
    }
}

void QuillaryService::processIPCMessage(const QVariantMap& message, QVariantMap& result) {
    // Source is the sender's own claim and merely picks the path; processProxyEvent checks the
    // sender's process before it acts on the message.
    if (message.contains(QStringLiteral("Source")) && textOf(message, "Source") == kProxySource)
        processProxyEvent(message, result);
    else
        processRequest(message, result);
}

void QuillaryService::processProxyEvent(const QVariantMap& message, QVariantMap& result) {
    // Only a per-user proxy that this service started may speak for it.
    pid_t pid = 0;
    // Messages without peer data come from the service itself and pass. For others the pid has to
    // be readable and listed in m_launchedProcesses, the set whose address onSelfUpdateComplete
    // gives to each launcher. A message with a uid but no pid is refused.
    if (PeerIdentity::hasPeer(message) &&
        !(PeerIdentity::pidOf(message, pid) && m_launchedProcesses.contains(pid))) {
        QYLOG(ERROR, QStringLiteral("QuillaryService::processProxyEvent: refused a proxy event from a process the "
                                    "service did not start (%1)")
                         .arg(peerText(message)));
        setError(result, kNotPermittedCode, QStringLiteral("Proxy events are accepted only from processes the service started."));
        return;
    }
    // A missing target is not answered here: it reads as an empty string, falls through to the
    // unknown-target branch and leaves result unchanged.
    if (!message.contains(QStringLiteral("Target")))
        QYLOG(ERROR, QStringLiteral("QuillaryService::processProxyEvent: message has no target"));
    const QString target = textOf(message, "Target");
    if (target == QLatin1String("DownloadMgr") || target == QLatin1String("InstallMgr")) {
        if (m_transactionManager) m_transactionManager->processProxyEvent(message, result);
        return;
    }
    QYLOG(ERROR, QStringLiteral("QuillaryService::processProxyEvent: message has unknown target"));
}

namespace {
// A member of the request that a handler copied into its reply unchanged is
// sent back only while it is small: a client gets back what it sent anyway,
// and a large one would cost the service the request's size again for every
// reply waiting to be written.
const qint64 kLargestEchoBytes = 64 * 1024;
}  // namespace

void QuillaryService::dropLargeEchoes(const QVariantMap& request, QVariantMap& reply) {
    for (auto it = reply.begin(); it != reply.end();) {
        const auto sent = request.constFind(it.key());
        // All three conditions have to hold: the request has the same key, the value is over 65536
        // bytes, and both values are equal. The comparison comes last, so only large values are
        // compared in full. A 100 KB member copied back is dropped; one that the handler changed
        // is kept, whatever its size.
        if (sent != request.constEnd() && IPCHeldSize::of(it.value()) > kLargestEchoBytes && *sent == it.value())
            it = reply.erase(it);
        else
            ++it;
    }
}

void QuillaryService::processRequest(const QVariantMap& message, QVariantMap& result) {
    // The presence of the key decides, not its value. A message with an empty _REQUEST is
    // validated and fails there, so it cannot pass as a command without a name.
    if (message.contains(QStringLiteral("_REQUEST"))) {
        if (!validateRequest(message, result)) {
            QYLOG(ERROR, QStringLiteral("QuillaryService::processRequest: validateRequest failed: %1")
                             .arg(result.value(QStringLiteral("ErrorString")).toString()));
            return;
        }
    } else if (!PeerIdentity::isPrivileged(message) && !SdsAccessRule::admitsAnyCaller(message)) {
        // Commands without a request name (the document store's "SDS-V1")
        // reach the service's own data: besides reads of the machine-wide
        // collections, only root or the service's account.
        QYLOG(ERROR, QStringLiteral("QuillaryService::processRequest: refused a command from an unprivileged caller "
                                    "(%1): %2")
                         .arg(peerText(message), loggingForm(asSent(message))));
        setError(result, kNotPermittedCode, QStringLiteral("Commands are accepted only from privileged callers."));
        // A document-store caller gets the refusal in its own protocol's members too, beside the
        // general error members.
        if (textOf(message, "_PROTOCOL") == QLatin1String("SDS-V1")) {
            result.insert(QStringLiteral("_PROTOCOL"), QStringLiteral("SDS-V1"));
            result.insert(QStringLiteral("_ERROR"), QStringLiteral("ACCESS-DENIED"));
        }
        return;
    }

    const QString userId = textOf(message, "_USERID");
    // A download or install that is refused as busy changes no proxy: the
    // running work keeps its user's settings.
    const QString name = textOf(message, "_REQUEST");
    const bool refusedAsBusy = (name == QLatin1String("DOWNLOAD") || name == QLatin1String("INSTALL")) &&
                               m_transactionManager && m_transactionManager->refusesAsBusy(message);
    // Runs before the handler, so the handler already works with the new proxy. Messages without a
    // _REQUEST skipped validateRequest, so mayActFor is asked here as well; otherwise such a
    // message could change another user's proxy settings.
    if (message.contains(QStringLiteral("_PROXYTYPE")) && m_settingManager && !userId.isEmpty() && !refusedAsBusy &&
        PeerIdentity::mayActFor(message, userId))
        m_settingManager->setProxySettings(userId, message);

    // The first match wins: request name, then notification, then protocol. A message with neither
    // of the first two, such as an "SDS-V1" command, goes to the handler registered under its
    // protocol.
    QuillaryServiceRequestHandler* handler = m_requests.value(textOf(message, "_REQUEST"), nullptr);
    if (!handler) handler = m_requests.value(textOf(message, "_NOTIFICATION"), nullptr);
    if (!handler) handler = m_requests.value(textOf(message, "_PROTOCOL"), nullptr);
    if (handler) {
        handler->process(message, result);
        // An unprivileged caller without a _REQUEST got this far only because admitsAnyCaller let
        // the message in. Its reply is therefore restricted once more, after the handler has
        // filled it.
        if (!message.contains(QStringLiteral("_REQUEST")) && !PeerIdentity::isPrivileged(message))
            SdsAccessRule::restrictReply(message, result);
        // Handlers answer with a copy of the request: the peer data stays inside.
        result.remove(PeerIdentity::kPeerUidKey);
        result.remove(PeerIdentity::kPeerPidKey);
        dropLargeEchoes(message, result);
        return;
    }
    QYLOG(ERROR, QStringLiteral("QuillaryService::processRequest: unknown request: ") + loggingForm(asSent(message)));
    // The reply may itself be logged by the client: it quotes the request in
    // its logging form (credentials masked, cut to a bounded length).
    setError(result, 3, QStringLiteral("Invalid request: ") + loggingForm(asSent(message)));
}

// The first failed check writes its error into result and ends the validation, so later checks can
// rely on earlier ones: the client id is built only from parts known to be non-empty. On success
// result is left alone.
bool QuillaryService::validateRequest(const QVariantMap& message, QVariantMap& result) {
    const QString request = textOf(message, "_REQUEST");
    const QString appId = textOf(message, "_APPID");
    const QString userId = textOf(message, "_USERID");
    if (request.isEmpty()) {
        setError(result, 3, QStringLiteral("_REQUEST is null."));
        return false;
    }
    if (appId.isEmpty() || userId.isEmpty()) {
        setError(result, 4, QStringLiteral("_APPID and/or _SERID are missing."));
        return false;
    }
    if (textOf(message, "_PROTOCOL") != kProtocol) {
        setError(result, 5, QStringLiteral("_PROTOCOL is invalid."));
        return false;
    }
    // The form in which clients are registered: "SKERROW" and "DOM-user1" give
    // "SKERROW:DOM-user1".
    const QString clientId = appId + QLatin1Char(':') + userId;
    // These three work without a registration; REGISTER in particular could otherwise never
    // succeed. They still go through the identity check below.
    const bool mayBeUnregistered = request == QLatin1String("TEST_CRASH") || request == QLatin1String("REGISTER") ||
                                   request == QLatin1String("SUBSCRIBE");
    // Without a session manager no client counts as registered, so only the three requests above
    // get further.
    if (!mayBeUnregistered && !(m_sessionManager && m_sessionManager->isRegistered(clientId))) {
        setError(result, 6, clientId + QStringLiteral(" is not registered."));
        return false;
    }
    // A client speaks for its own account only (root for any).
    if (!PeerIdentity::mayActFor(message, userId)) {
        setError(result, kUserMismatchCode, QStringLiteral("_USERID does not match the caller."));
        return false;
    }
    // A check-now posts its client's state, sign-in token included: a client
    // starts only its own (root and the service's account any).
    const QString checkNowPrefix = QStringLiteral("CHECKNOW:");
    // The client to check is part of the request name: "CHECKNOW:SKERROW:DOM-user1" leaves
    // "SKERROW:DOM-user1" after the 9 characters of the prefix. That has to be the same client as
    // the sender's _APPID and _USERID.
    if (request.startsWith(checkNowPrefix) && !PeerIdentity::isPrivileged(message) &&
        !MvQuillarySvcUtil::sameClientId(request.mid(checkNowPrefix.size()), clientId)) {
        setError(result, kNotPermittedCode, QStringLiteral("A client may start only its own check-now."));
        return false;
    }
    return true;
}

// Picks the registered clients to start after a self-update. An id stays in the list if it splits
// into application and user, names the one application launched here, in upper or lower case, and
// belongs to a user who is logged on now. Without settings the list is empty.
QStringList QuillaryService::clientsToLaunch() const {
    QStringList clients;
    if (!m_settingManager) return clients;
    QStringList users;
    MvQuillarySvcUtil::getLogonUsers(users);
    for (const QString& clientId : m_settingManager->getRegisteredClients()) {
        QString appId, userId;
        if (!MvQuillarySvcUtil::splitClientId(clientId, appId, userId)) continue;
        if (appId.compare(QLatin1String("SKERROW"), Qt::CaseInsensitive) != 0) continue;
        if (!users.contains(userId)) continue;
        clients << clientId;
    }
    return clients;
}

void QuillaryService::onSelfUpdateComplete() {
    const QStringList clients = clientsToLaunch();
    QYLOG(DEBUG, QStringLiteral("QuillaryService::onSelfUpdateComplete: %1 client(s) of logged-on users: %2")
                     .arg(clients.size())
                     .arg(clients.join(QStringLiteral(", "))));
    for (const QString& clientId : clients) {
        // Each client gets a launcher and a thread of its own, so a slow launch holds up neither
        // the others nor the main thread. The launcher keeps a pointer to m_launchedProcesses, so
        // the service has to outlive it.
        auto* launcher = new ProxyLauncher(ProxyLauncher::proxyProgramPath(), clientId,
                                           ProxyLauncher::argumentsForLaunchClient(clientId), &m_launchedProcesses);
        auto* thread = new QThread;
        launcher->moveToThread(thread);
        // The pair cleans up after itself: finished ends the thread's event loop and marks the
        // launcher for deletion, and the ended thread then deletes itself. Nothing here keeps a
        // pointer to either.
        connect(launcher, &ProxyLauncher::finished, thread, &QThread::quit);
        connect(launcher, &ProxyLauncher::finished, launcher, &QObject::deleteLater);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start(QThread::InheritPriority);
        // The timer is set on this thread, but with the launcher as receiver run() executes on the
        // launcher's thread, one second later.
        QTimer::singleShot(1000, launcher, &ProxyLauncher::run);
        QYLOG(DEBUG, QStringLiteral("QuillaryService::onSelfUpdateComplete Client launched in %1 user session")
                         .arg(MvQuillarySvcUtil::getUserIdFromClientId(clientId)));
    }
}

// Service mode: the self-update task runs 1000 ms later.
void QuillaryService::onNeedsUpdate() {
    // Without a self-update manager, as in deployment mode or before start() has created it, the
    // call has no effect.
    if (m_selfUpdateMgr) m_selfUpdateMgr->runSelfUpdateTaskLater();
}

// Service mode: the self-update task is scheduled when AutoSelfUpdate is off.
void QuillaryService::onClientRegistration() {
    if (m_selfUpdateMgr && m_settingManager && !m_settingManager->isAutoSelfUpdate())
        m_selfUpdateMgr->scheduleSelfUpdateTask();
}

// IPCManager::start connects this slot in deployment mode only: there the first registered client
// to leave the request server makes the service ask to quit.
void QuillaryService::onClientDisconnected() { emit quit(); }

// Only stores the state for isOnline(); nothing is started or stopped here.
void QuillaryService::onNetworkStatusChanged(bool online) { m_online = online; }
