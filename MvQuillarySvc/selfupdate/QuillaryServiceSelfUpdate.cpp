/*
 * Stages a checked copy of the updater in a private folder, starts it, and holds a named mutex
 * that keeps the installer waiting until it may run. A check goes from run through checkSelfUpdate
 * to copyUpdater, then mutex creation, then runUpdater; a failure at one of these steps undoes
 * what the earlier ones left open. After that, a single-shot timer drives updating, which looks
 * for the updater's own mutex and either applies the update or has the manager tell the clients.
 * m_running and m_serviceIdleMutex together say whether a hand-off is under way, and
 * applySelfUpdate or the end of the updater closes it.
 */
#include "QuillaryServiceSelfUpdate.h"

#include "IPCManager.h"
#include "Logging.h"
#include "MvNetworkAccessMgr.h"
#include "MvQuillarySvcUtil.h"
#include "ProtectedString.h"
#include "QuillaryServiceSelfUpdateMgr.h"
#include "SelfUpdateStaging.h"
#include "SettingManager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const int kStartTimeoutMs = 30000;
// The first look for a finished download comes after one minute, later ones every two minutes. A
// download that completes 70 s after the start is therefore noticed at the 180 s check (60 + 120).
const int kFirstCheckMs = 60000;
const int kNextCheckMs = 120000;

// Removes path itself (never what a link points to); true when it is gone.
bool removeIfPresent(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

// An empty result means either that there was nothing to protect or that protection failed. The
// failure is logged here, so the plain text never reaches the ini file and the caller simply
// stores an empty value.
QString protectedOrEmpty(const QString& text, const QString& userId, const char* what) {
    if (text.isEmpty()) return QString();
    const QString protectedText = ProtectedString::protect(text);
    if (protectedText.isEmpty())
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater cannot protect the proxy %1 of %2")
                         .arg(QLatin1String(what), userId));
    return protectedText;
}

}  // namespace

QuillaryServiceSelfUpdate::QuillaryServiceSelfUpdate(QuillaryServiceSelfUpdateMgr* manager, SettingManager* settings)
    : m_manager(manager), m_clientId(QString(TaskClientId)), m_settings(settings) {
    // Single-shot, because updating restarts the timer itself. The polling ends as soon as one
    // call returns without doing so.
    m_updatingTimer.setSingleShot(true);
    connect(&m_updatingTimer, &QTimer::timeout, this, &QuillaryServiceSelfUpdate::updating);
    connect(manager, &QuillaryServiceSelfUpdateMgr::applySelfUpdate, this, &QuillaryServiceSelfUpdate::applySelfUpdate);
}

QuillaryServiceSelfUpdate::~QuillaryServiceSelfUpdate() {
    if (m_serviceIdleMutex) {
        QYLOG(INFO, QStringLiteral("QuillaryServiceSelfUpdate::~QuillaryServiceSelfUpdate: the service ends during the "
                                   "hand-off; the updater finds the service-idle mutex abandoned"));
        WinHelper::CloseHandleHelper(m_serviceIdleMutex);
    }
    // Destroying a QProcess kills its child, so the object is deleted only when nothing runs.
    // Otherwise the finished-to-deleteLater connection made in runUpdater, which does not depend
    // on this task, frees it.
    if (m_process && m_process->state() == QProcess::NotRunning) delete m_process;
    // A running updater is left alone: it may be running the installer.
}

quint32 QuillaryServiceSelfUpdate::interval() const { return m_settings->getSelfUpdateCheckInterval(); }

qint64 QuillaryServiceSelfUpdate::lastRun() const {
    const QDateTime last = m_settings->getSelfUpdateLastRun();
    return last.isValid() ? last.toMSecsSinceEpoch() : 0;
}

quint32 QuillaryServiceSelfUpdate::delay() const { return m_settings->getSelfUpdateRunDelay(); }
QString QuillaryServiceSelfUpdate::name() const { return QString(TaskName); }
QString QuillaryServiceSelfUpdate::clientId() const { return m_clientId; }

qint64 QuillaryServiceSelfUpdate::updaterProcessId() const {
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

// Entry point for both the scheduler and the manager's delayed run. Both use the same task object,
// so the m_running test keeps them from overlapping.
void QuillaryServiceSelfUpdate::run() {
    QYLOG(INFO, QStringLiteral("QuillaryServiceSelfUpdate::run started"));
    if (m_running == 1) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::run task already running."));
        return;
    }
    if (MvNetworkAccessMgr::IsNetworkConnected()) {
        checkSelfUpdate();
        return;
    }
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::run() network not connected, schedule a retry."));
    // singleShot takes an int, so larger delays are capped: 3000000000 becomes 2147483647 ms,
    // about 24.8 days, instead of turning negative. The retry goes straight to checkSelfUpdate, so
    // the network is not tested a second time.
    QTimer::singleShot(static_cast<int>(qMin<quint32>(delay(), 0x7FFFFFFF)), this,
                       &QuillaryServiceSelfUpdate::checkSelfUpdate);
}

// Can be reached from the retry timer as well as from run. A check may have started between the
// two, which is why the running test is repeated here.
void QuillaryServiceSelfUpdate::checkSelfUpdate() {
    // 1.
    if (m_running == 1) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::checkSelfUpdate task already running."));
        return;
    }
    // Set before any work begins. Each failing path below has to put it back to 0, or later checks
    // would all return at the test above.
    m_running = 1;
    // 2.
    if (!copyUpdater()) {
        m_running = 0;
        return;
    }
    QYLOG(INFO, QStringLiteral("QuillaryServiceSelfUpdate::checkSelfUpdate successfully copied updater to temp folder"));
    // 3. Owned by this (the main) thread from now on.
    m_serviceIdleMutex = WinHelper::CreateMutexHelper(QString(ServiceIdleMutexName));
    // Read at once, before logging or closing a handle can overwrite it. A non-null handle alone
    // does not tell a new mutex from one that already existed.
    const std::uint32_t createError = WinHelper::lastError();
    if (!m_serviceIdleMutex) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::checkSelfUpdate unable to create mutex."));
        // copyUpdater leaves the checked copy open when it succeeds, so from here on a path that
        // does not reach runUpdater must close it.
        m_updater.close();
        m_running = 0;
        return;
    }
    if (createError == WinHelper::ERROR_ALREADY_EXISTS) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::checkSelfUpdate unable to create mutex as it already exists"));
        // Closed rather than released: this call did not create the mutex, so no hand-off has
        // begun that a release could end.
        WinHelper::CloseHandleHelper(m_serviceIdleMutex);
        m_updater.close();
        m_running = 0;
        return;
    }
    // 4.
    QYLOG(INFO, QStringLiteral("QuillaryServiceSelfUpdate::checkSelfUpdate successfully created mutex and acquired it"));
    if (!runUpdater()) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::checkSelfUpdate unable to create updater process"));
        releaseServiceIdleMutex();
        m_running = 0;
        // A process that failed to start emits no finished signal, so its self-deletion would not
        // fire and it is disposed of here. runUpdater has already closed the copy.
        if (m_process) m_process->deleteLater();
        m_process = nullptr;
    }
}

// Returns true with m_updater open on the verified copy and the ini file beside it. On false
// m_updater is not left open, because checkSelfUpdate returns without closing it.
bool QuillaryServiceSelfUpdate::copyUpdater() {
    // 1. From the program folder into the service's private folder.
    const QString sourceFolder = m_manager->programFolder() + QLatin1Char('/');
    const QString targetFolder = SelfUpdateStaging::folder() + QLatin1Char('/');
    const QString sourceUpdater = sourceFolder + UpdaterFileName;
    const QString targetUpdater = targetFolder + UpdaterFileName;
    const QString signature = QStringLiteral(".p7s");
    // 2.
    if (!QFileInfo::exists(sourceUpdater)) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Not Found:%1").arg(sourceUpdater));
        return false;
    }
    // 3. Only the service's account may enter it.
    QString error;
    if (!SelfUpdateStaging::preparePrivateFolder(SelfUpdateStaging::folder(), error)) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Unsafe folder: %1").arg(error));
        return false;
    }
    // 4. The updater and its signature, then the check of the opened copy.
    for (const QString& target : {targetUpdater, targetUpdater + signature}) {
        // copyFile refuses an existing target, so leftovers of an earlier run must go first. The
        // old signature is removed even when the program folder has none to replace it, so it
        // cannot be paired with the new updater.
        if (!removeIfPresent(target)) {
            QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Failed removing file:%1").arg(target));
            return false;
        }
    }
    // A missing signature file is not a copy error; the copy goes ahead without it and
    // openVerified below decides. The updater needs mode 0700 to be executable, while 0600 is
    // enough for its signature.
    if (!SelfUpdateStaging::copyFile(sourceUpdater, targetUpdater, 0700, error) ||
        (QFileInfo::exists(sourceUpdater + signature) &&
         !SelfUpdateStaging::copyFile(sourceUpdater + signature, targetUpdater + signature, 0600, error))) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Failed copying file: %1 (%2)")
                         .arg(targetUpdater, error));
        return false;
    }
    uint32_t code = 0;
    // The copy is verified, not the source, and it stays open afterwards. runUpdater starts it
    // from this open file, so the program that was checked is the one that runs.
    if (!SelfUpdateStaging::openVerified(targetUpdater, m_updater, code, error)) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Signature check failed: %1").arg(error));
        removeIfPresent(targetUpdater);
        removeIfPresent(targetUpdater + signature);
        return false;
    }
    // 5. "update.ini", readable by the service's account only.
    const QString targetIni = targetFolder + UpdateIniFileName;
    // Logging is enough here: if the old file is still there, the copy below fails on it and ends
    // the attempt.
    if (!removeIfPresent(targetIni))
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Failed removing file:%1").arg(targetIni));
    if (!SelfUpdateStaging::copyFile(sourceFolder + UpdateIniFileName, targetIni, 0600, error)) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Failed copying file: %1 (%2)")
                         .arg(targetIni, error));
        m_updater.close();
        return false;
    }
    // 6.
    writeProxySettings(targetIni);
    return true;
}

bool QuillaryServiceSelfUpdate::writeProxySettings(const QString& iniPath) {
    QStringList logonUsers;
    MvQuillarySvcUtil::getLogonUsers(logonUsers);
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Proxy"));
    ini.remove(QString());  // only the entries written now
    int n = 0;
    for (const QString& client : m_settings->getRegisteredClients()) {
        const QString userId = MvQuillarySvcUtil::getUserIdFromClientId(client);
        // Skipped before n is raised, so the numbers have no gaps: of three clients whose second
        // user is logged off, the first becomes User1 and the third User2. Two clients of one user
        // yield two entries.
        if (!logonUsers.contains(userId)) continue;
        const ProxyInfo proxy = m_settings->getProxyInfo(userId);
        const QString user = QStringLiteral("User%1").arg(++n);
        ini.setValue(user, userId);
        ini.setValue(user + QStringLiteral(".ProxyType"), proxy.proxyType);
        ini.setValue(user + QStringLiteral(".ProxyHostname"), proxy.hostName);
        ini.setValue(user + QStringLiteral(".ProxyPortnumber"), proxy.port);
        ini.setValue(user + QStringLiteral(".ProxyUsername"), protectedOrEmpty(proxy.userName, userId, "user name"));
        ini.setValue(user + QStringLiteral(".ProxyPassword"), protectedOrEmpty(proxy.password, userId, "password"));
    }
    ini.endGroup();
    // Forces the write now, so that status() below covers it, the chmod reaches the final file,
    // and the updater finds the entries when it starts.
    ini.sync();
    // The file is replaced on writing: keep it the service's alone.
    const bool ok = ini.status() == QSettings::NoError &&
                    ::chmod(QFile::encodeName(iniPath).constData(), 0600) == 0;
    if (!ok)
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::copyUpdater Failed writing the proxy settings to %1")
                         .arg(iniPath));
    return ok;
}

bool QuillaryServiceSelfUpdate::runUpdater() {
    // 1. Exactly the checked copy, with no arguments and no shell.
    m_process = new QProcess;
    QProcess* process = m_process;
    connect(process, &QProcess::finished, this, &QuillaryServiceSelfUpdate::updaterProcessFinished);
    // Also when the task is gone by then (the service stopped meanwhile).
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    SelfUpdateStaging::start(*process, m_updater);
    // 2.
    const bool started = process->waitForStarted(kStartTimeoutMs);
    // Needed on both outcomes. It must not come before the start, since the child executes from
    // this file's descriptor; once forked, the child has its own duplicate.
    m_updater.close();
    if (!started) {
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate::runUpdater: createProcess failed:%1").arg(process->errorString()));
        return false;
    }
    // 3.
    QYLOG(INFO, QStringLiteral("QuillaryServiceSelfUpdate::runUpdater: updater process started"));
    m_updatingTimer.start(kFirstCheckMs);
    // Recorded only after a successful start, so a failed attempt does not count as the last run.
    m_settings->setSelfUpdateLastRun(QDateTime::currentDateTime().toString(Qt::TextDate));
    return true;
}

void QuillaryServiceSelfUpdate::updating() {
    // 1-2.
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::updating"));
    // Returning before the timer is restarted ends the polling chain. This is how it stops after
    // applySelfUpdate or after the updater has exited.
    if (m_running == 0 || !m_serviceIdleMutex) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::updating: the updater process already finished"));
        return;
    }
    // 3.
    m_updatingTimer.start(kNextCheckMs);
    // 4. The updater's mutex is only tested for.
    WinHelper::MutexHandle downloadComplete = WinHelper::OpenMutexHelper(QString(DownloadCompleteMutexName));
    if (!downloadComplete) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::updating: Download complete mutex not found, re-check "
                                    "after 2 mins"));
        return;
    }
    WinHelper::CloseHandleHelper(downloadComplete);
    // 5-8.
    const bool clients = m_manager->ipcManager() && m_manager->ipcManager()->connections() > 0;
    if (!clients) {
        // With no client connected there is nobody to ask and no UI to bring back, hence false. If
        // automatic updates are off, nothing happens and the next check looks again.
        if (m_settings->isAutoSelfUpdate()) applySelfUpdate(false);
        return;
    }
    // Queued first, because the manager refuses an acceptance while nothing is queued. As long as
    // the hand-off waits and clients are connected, this repeats at each check.
    m_manager->setQueued(true);
    m_manager->broadcastSelfUpdate();
}

// Called directly by updating with false, and through the manager's signal with true. LaunchClient
// has to be stored before the release, since the installer may proceed from then on.
void QuillaryServiceSelfUpdate::applySelfUpdate(bool launchClient) {
    // 1.
    if (m_running == 0 || !m_serviceIdleMutex) {
        QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::applySelfUpdate: Invalid signal received, update task is "
                                    "not available now."));
        return;
    }
    // 2. Read by the service that the installer starts again.
    m_settings->setValue(QStringLiteral("LaunchClient"), launchClient ? QStringLiteral("true") : QStringLiteral("false"));
    // 3. The waiting updater now runs the installer.
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::applySelfUpdate: Notify updater to run installer"));
    releaseServiceIdleMutex();
    // The updater may still be running at this point. m_process therefore stays set, and
    // updaterProcessId keeps reporting it until it ends.
    m_running = 0;
}

void QuillaryServiceSelfUpdate::updaterProcessFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    // After applySelfUpdate a new check can start another updater while the old one still runs.
    // The late end of the old process must not release the new one's mutex or clear its state.
    if (sender() == m_process) {
        releaseServiceIdleMutex();
        m_running = 0;
        m_process = nullptr;  // deletes itself later
    }
    QYLOG(DEBUG, QStringLiteral("QuillaryServiceSelfUpdate::updaterProcessFinished: exitCode:%1; exitStatus:%2")
                     .arg(exitCode)
                     .arg(static_cast<int>(exitStatus)));
}

// Releasing is the go-ahead for the updater, unlike the plain close in the destructor. It must
// happen on the thread that created the mutex. A failure is only logged, and the callers still
// leave the running state.
void QuillaryServiceSelfUpdate::releaseServiceIdleMutex() {
    if (!m_serviceIdleMutex) return;
    if (!WinHelper::ReleaseMutexHelper(m_serviceIdleMutex))
        QYLOG(ERROR, QStringLiteral("QuillaryServiceSelfUpdate: releasing the service-idle mutex failed (%1)")
                         .arg(WinHelper::lastError()));
}
