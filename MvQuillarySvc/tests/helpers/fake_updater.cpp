// Test helper: a stand-in for the self-updater, following its side of the
// hand-off with the service. It reads the "update.ini" beside its own file
// (the service's private copy) and acts by a mode, taken from the environment
// variable QUILLARY_FAKE_UPDATER_MODE or else from FakeUpdater/Mode there:
//   none     no newer build: exits 0 at once;
//   install  the download is complete: opens the service-idle mutex, creates
//            the download-complete mutex and keeps it, waits without time-out
//            for the service-idle mutex, "installs" (writes the file named by
//            FakeUpdater/Marker) and exits 0; a wait that fails or finds the
//            mutex abandoned installs nothing (exit 2); a missing service
//            mutex or an existing download-complete mutex exits 1;
//   hang     never finishes.
// Every step is appended as one line to the file named by FakeUpdater/Report
// (default: "fake_updater.report" beside it): first what it ran as (pid,
// program file, argument count, uid, the modes of its folder and of the
// "update.ini" copy), then the users of section Proxy and whether their proxy
// credentials open, then the updater's messages.
#include "ProtectedString.h"
#include "WinHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const QString kServiceIdleMutex = QStringLiteral("_SERVICEIDLEMUTEX_{BEC5458F-91DA-40B9-BE7F-3BF07D13C077}");
const QString kDownloadCompleteMutex = QStringLiteral("_UPDATERDOWNLOADCOMPLETEMUTEX_{F5003946-7EAE-41F6-9D09-EF0B82CE9AB8}");

class Report {
public:
    explicit Report(QString path) : m_path(std::move(path)) {}
    void operator()(const QString& line) const {
        QFile file(m_path);
        if (file.open(QIODevice::Append)) file.write(line.toUtf8() + '\n');
    }

private:
    QString m_path;
};

QString octalMode(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("none");
    return QString::number(info.st_mode & 07777, 8);
}

// The users of section Proxy, in order, and whether their credentials open.
void reportProxies(const QSettings& ini, const Report& report) {
    for (int n = 1;; ++n) {
        const QString user = QStringLiteral("Proxy/User%1").arg(n);
        if (!ini.contains(user)) {
            report(QStringLiteral("proxyEntries=%1").arg(n - 1));
            return;
        }
        const QString name = ini.value(user + QStringLiteral(".ProxyUsername")).toString();
        const QString password = ini.value(user + QStringLiteral(".ProxyPassword")).toString();
        const bool opens = (name.isEmpty() || !ProtectedString::unprotect(name).isEmpty()) &&
                           (password.isEmpty() || !ProtectedString::unprotect(password).isEmpty());
        report(QStringLiteral("proxy%1=%2 type=%3 host=%4 port=%5 credentialsOpen=%6")
                   .arg(n)
                   .arg(ini.value(user).toString(), ini.value(user + QStringLiteral(".ProxyType")).toString(),
                        ini.value(user + QStringLiteral(".ProxyHostname")).toString(),
                        ini.value(user + QStringLiteral(".ProxyPortnumber")).toString())
                   .arg(opens ? 1 : 0));
    }
}

int installWhenIdle(const QString& marker, const Report& report) {
    WinHelper::MutexHandle idle = WinHelper::OpenMutexHelper(kServiceIdleMutex);
    if (!idle) {
        report(QStringLiteral("Service mutex not found."));
        return 1;
    }
    WinHelper::MutexHandle downloadComplete = WinHelper::CreateMutexHelper(kDownloadCompleteMutex);
    if (!downloadComplete) {
        report(QStringLiteral("The download complete mutex cannot be created. Error: %1").arg(WinHelper::lastError()));
        return 1;
    }
    if (WinHelper::lastError() == WinHelper::ERROR_ALREADY_EXISTS) {
        report(QStringLiteral("The download complete mutex already exists. Quiting."));
        return 1;
    }
    report(QStringLiteral("download complete"));
    report(QStringLiteral("Wating for service to become idle."));
    const std::uint32_t result = WinHelper::WaitForMutexHelper(idle, WinHelper::INFINITE);
    if (result != WinHelper::WAIT_OBJECT_0) {
        report(QStringLiteral("Wait failed on service mutex, or QMX has died. Error: %1").arg(result));
        return 2;
    }
    report(QStringLiteral("Wait finished. Service is idle now."));
    QFile installed(marker);
    if (installed.open(QIODevice::WriteOnly)) installed.write("installed\n");
    installed.close();
    report(QStringLiteral("installed"));
    WinHelper::ReleaseMutexHelper(idle);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString folder = QFileInfo(program).absolutePath();
    const QString iniPath = folder + QStringLiteral("/update.ini");
    const QSettings ini(iniPath, QSettings::IniFormat);
    const char* modeVariable = std::getenv("QUILLARY_FAKE_UPDATER_MODE");
    const QString mode = modeVariable && *modeVariable ? QString::fromLocal8Bit(modeVariable)
                                                       : ini.value(QStringLiteral("FakeUpdater/Mode"), QStringLiteral("none")).toString();
    const Report report(ini.value(QStringLiteral("FakeUpdater/Report"), folder + QStringLiteral("/fake_updater.report")).toString());
    const QString marker = ini.value(QStringLiteral("FakeUpdater/Marker"), folder + QStringLiteral("/installed")).toString();

    report(QStringLiteral("pid=%1").arg(getpid()));
    report(QStringLiteral("program=%1").arg(program));
    report(QStringLiteral("argc=%1").arg(argc));
    report(QStringLiteral("uid=%1").arg(geteuid()));
    report(QStringLiteral("folderMode=%1").arg(octalMode(folder)));
    report(QStringLiteral("iniMode=%1").arg(octalMode(iniPath)));
    report(QStringLiteral("version=%1").arg(ini.value(QStringLiteral("Update/version")).toString()));
    reportProxies(ini, report);
    report(QStringLiteral("mode=%1").arg(mode));

    if (mode == QLatin1String("install")) return installWhenIdle(marker, report);
    if (mode == QLatin1String("hang")) {
        report(QStringLiteral("hanging"));
        for (;;) pause();
    }
    report(QStringLiteral("Server version is Not higher than installed version, return now"));
    return 0;
}
