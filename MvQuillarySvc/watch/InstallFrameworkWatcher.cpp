#include "InstallFrameworkWatcher.h"

#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "WinHelper.h"
#include "process/ProcessList.h"

namespace {
const char kInstallServiceMutex[] = "_MLVNAPP_{C8F37C5A-9FAB-4309-A86D-D73562B6A711}";
const char kInstallFrameworkMutex[] = "_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}";

// Whether some process holds the named mutex open. Installers run as other
// accounts, so a mutex of any owner counts.
bool mutexExists(const char* name) {
    WinHelper::MutexHandle handle = WinHelper::OpenMutexHelper(QString::fromLatin1(name), MutexTrust::anyOwner());
    const bool exists = handle != nullptr;
    WinHelper::CloseHandleHelper(handle);
    return exists;
}
}  // namespace

InstallFrameworkWatcher* InstallFrameworkWatcher::s_instance = nullptr;
std::atomic<bool> InstallFrameworkWatcher::s_toolDetected{false};

InstallFrameworkWatcher::InstallFrameworkWatcher() {
    connect(this, &QThread::finished, this, &InstallFrameworkWatcher::destroy);
}

InstallFrameworkWatcher* InstallFrameworkWatcher::getInstance() {
    if (!s_instance) {
        s_instance = new InstallFrameworkWatcher();
        QYLOG(DEBUG, QStringLiteral("InstallFrameworkWatcher::getInstance: new instance created"));
    }
    return s_instance;
}

bool InstallFrameworkWatcher::isToolDetected() { return s_toolDetected; }

void InstallFrameworkWatcher::destroy() {
    // An instance started again after it finished is released after that run.
    if (!s_instance || s_instance->isRunning()) return;
    InstallFrameworkWatcher* instance = s_instance;
    s_instance = nullptr;
    instance->deleteLater();
    QYLOG(DEBUG, QStringLiteral("InstallFrameworkWatcher::destroy: instance destroyed"));
}

void InstallFrameworkWatcher::run() {
    QYLOG(DEBUG, QStringLiteral("InstallFrameworkWatcher::run: watcher started"));
    const bool a = watch(QStringLiteral("Install Service"), [] { return isInstallServiceRunning(); });
    const bool b = watch(QStringLiteral("Install Framework"), [] { return isInstallFrameworkRunning(); });
    const bool c = watch(QStringLiteral("Uninstall Tool"), [this] { return isUninstallerRunning(); });
    const bool d = watch(QStringLiteral("QPW Update"), [this] { return isQPWUpdateRunning(); });
    const bool toolDetected = a || b || c || d;
    s_toolDetected = toolDetected;
    emit completed(toolDetected);
    QYLOG(DEBUG, QStringLiteral("InstallFrameworkWatcher::run: watcher completed. toolDetected = %1").arg(toolDetected ? 1 : 0));
}

bool InstallFrameworkWatcher::watch(const QString& label, const Test& test) {
    QYLOG(DEBUG, QStringLiteral("InstallFrameworkWatcher::watch: watching %1...").arg(label));
    bool seen = false;
    while (test()) {
        seen = true;
        QThread::msleep(kPollMs);
    }
    if (!seen) QYLOG(DEBUG, QStringLiteral("InstallFrameworkWatcher::watch: %1 not started").arg(label));
    return seen;
}

bool InstallFrameworkWatcher::isInstallServiceRunning() { return mutexExists(kInstallServiceMutex); }
bool InstallFrameworkWatcher::isInstallFrameworkRunning() { return mutexExists(kInstallFrameworkMutex); }

bool InstallFrameworkWatcher::isUninstallerRunning() { return isToolRunning(m_uninstallerPid, &isUninstallerPath); }

bool InstallFrameworkWatcher::isQPWUpdateRunning() {
    return isToolRunning(m_qpwPid, [](const QString& path) { return MvQuillarySvcUtil::isQPWExecutable(path); });
}

bool InstallFrameworkWatcher::isToolRunning(pid_t& remembered, const PathTest& test) {
    for (;;) {
        if (remembered == 0) {
            remembered = findProcess(test);
            if (remembered == 0) return false;
        }
        if (isProcessMatching(remembered, test)) return true;
        remembered = 0;
    }
}

bool InstallFrameworkWatcher::isUninstallerPath(const QString& path) {
    return path.endsWith(QStringLiteral("Unbinder.exe"), Qt::CaseInsensitive) &&
           path.toLower().contains(QStringLiteral("melverin shared"));
}

pid_t InstallFrameworkWatcher::findProcess(const PathTest& test) {
    for (pid_t pid : ProcessList::processIds(1024))
        if (isProcessMatching(pid, test)) return pid;
    return 0;
}

bool InstallFrameworkWatcher::isProcessMatching(pid_t pid, const PathTest& test) {
    if (pid == 0) return false;
    return test(ProcessList::imagePath(pid));
}
