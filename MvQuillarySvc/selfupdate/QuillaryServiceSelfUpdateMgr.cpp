/*
 * Decides when the self-update task is scheduled and when a downloaded update may be installed
 * while clients are connected. The task reports a waiting update through setQueued and
 * broadcastSelfUpdate, a client answers with a request that process passes to acceptSelfUpdate,
 * and the disconnect handler then emits applySelfUpdate back to the task. Two flags carry this
 * exchange: m_queued must be set before an acceptance counts, and m_accepted before the installer
 * is let go. The task object is created on first need and shared by scheduled and direct runs.
 */
#include "QuillaryServiceSelfUpdateMgr.h"

#include "IPCManager.h"
#include "Logging.h"
#include "QuillaryService.h"
#include "QuillaryServiceSelfUpdate.h"
#include "QuillaryServiceTaskScheduler.h"
#include "SettingManager.h"
#include "roots/KnownFolders.h"

#include <QTimer>

namespace {

const QString kApplySelfUpdate = QStringLiteral("APPLYSELFUPDATE");
const int kScheduleDelayMs = 5000;
const int kRunLaterMs = 1000;

}  // namespace

QuillaryServiceSelfUpdateMgr::QuillaryServiceSelfUpdateMgr(QuillaryService* service,
                                                           QuillaryServiceTaskScheduler* scheduler,
                                                           SettingManager* settings, IPCManager* ipcManager)
    : QObject(nullptr),
      m_service(service),
      m_scheduler(scheduler),
      m_settings(settings),
      m_ipcManager(ipcManager),
      m_programFolder(KnownFolders::applicationFolder()) {
    // The timer is bound to this object, so a manager destroyed within the 5 s is not called.
    if (m_settings && m_settings->isAutoSelfUpdate())
        QTimer::singleShot(kScheduleDelayMs, this, &QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask);
    if (m_ipcManager)
        connect(m_ipcManager, qOverload<const QString&>(&IPCManager::clientDisconnected), this,
                &QuillaryServiceSelfUpdateMgr::onClientDisconnected);
}

// The order matters: requests are cut off first, then the scheduler lets go of the task, and only
// then is it deleted, so neither is left with a dangling pointer. Deleting a task that is still
// waiting closes its mutex without a release.
QuillaryServiceSelfUpdateMgr::~QuillaryServiceSelfUpdateMgr() {
    if (m_registeredWith) m_registeredWith->unregisterRequestHandler(this);
    if (m_scheduler && isScheduled()) m_scheduler->removeTask(m_task->clientId(), m_task->name());
    delete m_task;
}

void QuillaryServiceSelfUpdateMgr::registerRequests(QuillaryService* service) {
    if (!service) return;
    // Kept for the destructor, which must unregister from the same service. It stays null when no
    // registration took place.
    m_registeredWith = service;
    service->registerRequestHandler(kApplySelfUpdate, this);
}

void QuillaryServiceSelfUpdateMgr::process(const QVariantMap& request, QVariantMap& response) {
    // Starts from the request so that the caller gets its own fields back; the inserts below add
    // to them or overwrite them.
    response = request;
    if (request.value(QStringLiteral("_REQUEST")).toString() == kApplySelfUpdate) {
        // Status tells only that the request was recognised. acceptSelfUpdate returns nothing, so
        // a request that comes while no update is queued is answered the same way and shows only
        // in the log.
        response.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
        acceptSelfUpdate();
        return;
    }
    response.insert(QStringLiteral("Status"), QStringLiteral("ERROR"));
    response.insert(QStringLiteral("ID"), QStringLiteral("-2"));
    response.insert(QStringLiteral("ErrorCode"), 3);
    response.insert(QStringLiteral("ErrorString"), QStringLiteral("Unknown request."));
}

QuillaryServiceSelfUpdate* QuillaryServiceSelfUpdateMgr::ensureTask() {
    if (!m_task) m_task = new QuillaryServiceSelfUpdate(this, m_settings);
    return m_task;
}

// Compares the pointer, not just the key: a different task registered under the same client id and
// name does not count as ours. It is false once the scheduler is gone, because the QPointer is
// then null.
bool QuillaryServiceSelfUpdateMgr::isScheduled() const {
    return m_scheduler && m_task &&
           m_scheduler->getTask(QuillaryServiceSelfUpdate::TaskClientId, QuillaryServiceSelfUpdate::TaskName) == m_task;
}

void QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask() {
    if (!m_scheduler) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask: no task scheduler"));
        return;
    }
    // Any task under this key blocks a second one, so calling this repeatedly is harmless.
    if (m_scheduler->getTask(QuillaryServiceSelfUpdate::TaskClientId, QuillaryServiceSelfUpdate::TaskName)) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask: task already exist. Exiting"));
        return;
    }
    QuillaryServiceSelfUpdate* task = ensureTask();
    m_scheduler->addTask(task, false);
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::scheduleSelfUpdateTask: succeeded (clientId=%1, task=%2)")
                     .arg(task->clientId(), task->name()));
}

// Takes the task out of the scheduler but keeps the object, which may be in the middle of a
// hand-off and is still read by the log lines below. It can be scheduled again later.
void QuillaryServiceSelfUpdateMgr::removeSelfUpdateTask() {
    if (!m_task || !isScheduled()) return;
    m_scheduler->removeTask(m_task->clientId(), m_task->name());
    // Asks the scheduler again, since success is judged by whether the task is still found there.
    if (isScheduled())
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdateMgr::removeSelfUpdateTask: Failed (clientId=%1, task=%2)")
                         .arg(m_task->clientId(), m_task->name()));
    else
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::removeSelfUpdateTask: succeeded (clientId=%1, task=%2)")
                         .arg(m_task->clientId(), m_task->name()));
}

void QuillaryServiceSelfUpdateMgr::runSelfUpdateTaskLater() {
    QTimer::singleShot(kRunLaterMs, this, &QuillaryServiceSelfUpdateMgr::runSelfUpdateTask);
}

void QuillaryServiceSelfUpdateMgr::runSelfUpdateTask() {
    QYLOG(INFO, QStringLiteral("QuillaryServiceSelfUpdateMgr::launchSelfUpdate (clientId:%1; task:%2)")
                    .arg(QuillaryServiceSelfUpdate::TaskClientId, QuillaryServiceSelfUpdate::TaskName));
    // Works without a scheduler and with automatic updates off. The task's own running test turns
    // this into a no-op during a hand-off.
    ensureTask()->run();
}

void QuillaryServiceSelfUpdateMgr::broadcastSelfUpdate() {
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::broadcastSelfUpdate"));
    // Returns before m_accepted is cleared, so an earlier acceptance survives a round in which
    // nothing was sent.
    if (m_service && !m_service->isIdle()) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::broadcastSelfUpdate: Service is not idle"));
        return;
    }
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::broadcastSelfUpdate: Sending notification to all running "
                                "clients"));
    if (m_ipcManager)
        m_ipcManager->broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("SELFUPDATEAVAILABLE")},
                                 {QStringLiteral("Source"), QStringLiteral("SelfUpdateMgr")},
                                 {QStringLiteral("Signal"), QStringLiteral("Shutdown")}});
    // Each round that gets this far asks anew: a client that accepted the previous notification
    // has to accept again before its leaving triggers the installation.
    m_accepted = false;
}

void QuillaryServiceSelfUpdateMgr::setQueued(bool queued) { m_queued = queued; }

void QuillaryServiceSelfUpdateMgr::acceptSelfUpdate() {
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::acceptSelfUpdate"));
    // Accepting only sets the flag. The installation waits for onClientDisconnected to find no
    // connections left.
    if (m_queued)
        m_accepted = true;
    else
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdateMgr::acceptSelfUpdate: SelfUpdate not queued to install"));
}

// While connections() is 1 or more, nothing happens, even after an acceptance. At 0 the update is
// applied if it was both queued and accepted.
void QuillaryServiceSelfUpdateMgr::onClientDisconnected(const QString& clientId) {
    Q_UNUSED(clientId)
    if (m_ipcManager && m_ipcManager->connections() > 0) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdateMgr::onClientDisconnected: active clients remain, do not "
                                    "apply self-update"));
        return;
    }
    if (m_queued && m_accepted) {
        // True, because clients were in use before the update and the UI should come back
        // afterwards. The task ignores the signal when it is not holding an update back.
        emit applySelfUpdate(true);
        return;
    }
    // With automatic updates off, the task does not stay scheduled once the last client has left
    // without an accepted update.
    if (m_settings && !m_settings->isAutoSelfUpdate()) removeSelfUpdateTask();
}
