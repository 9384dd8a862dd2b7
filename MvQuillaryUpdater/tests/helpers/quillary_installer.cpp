// Test helper: a stand-in for the suite installer that the self-updater
// downloads and runs. It carries the newer build as a tar archive appended to
// its own file: <program><archive><8-byte little-endian archive length>
// "QYINSTv1". Signed as a whole (a detached signature beside it), it is what
// the feed offers.
//
//   --mode unattended --launchClient 0
//       installs: stops the running service of the installed program folder
//       (HKLM\SOFTWARE\Melverin\Melverin Quillary, value Location, 32-bit
//       view; SIGTERM, up to 60 s), replaces that folder with the archive's
//       files, writes the archive's "update.ini" [Update] version as the
//       value Version and starts the service of the new folder again;
//   --mode unattended --extractFiles 1 --installdir <folder>
//       deployment: extracts the archive into <folder>, nothing else;
//   --register <folder> <version>
//       records an installed suite (Location and Version), as a first
//       install leaves them; needs no archive.
// Each step is appended to <ProgramData>/Melverin/Quillary/installer.report.
// Exit codes: 0 done, 1 bad command line, 2 no archive, 3 no Location,
// 4 extracting or replacing failed, 5 the service did not stop.
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

const QByteArray kMagic = "QYINSTv1";
const QString kProductKey = QStringLiteral("SOFTWARE\\Melverin\\Melverin Quillary");

void report(const QString& line) {
    const QString path = KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/installer.report");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::Append)) file.write(line.toUtf8() + '\n');
}

QByteArray archiveOfSelf() {
    QFile self(QStringLiteral("/proc/self/exe"));
    if (!self.open(QIODevice::ReadOnly)) return QByteArray();
    const QByteArray all = self.readAll();
    if (all.size() < 16 || all.right(8) != kMagic) return QByteArray();
    quint64 length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(all.at(all.size() - 16 + i));
    if (length > static_cast<quint64>(all.size() - 16)) return QByteArray();
    return all.mid(all.size() - 16 - static_cast<qsizetype>(length), static_cast<qsizetype>(length));
}

bool extract(const QByteArray& archive, const QString& folder) {
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) return false;
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-x"), QStringLiteral("-C"), folder});
    if (!tar.waitForStarted(10000)) return false;
    tar.write(archive);
    tar.closeWriteChannel();
    return tar.waitForFinished(60000) && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
}

bool isGone(const QString& pid) {
    const QByteArray stat = [&] {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const qsizetype paren = stat.lastIndexOf(')');
    return paren < 0 || stat.size() <= paren + 2 || stat.at(paren + 2) == 'Z';
}

// Stops every process running the service program of folder.
bool stopService(const QString& folder) {
    const QString program = QDir(folder).absoluteFilePath(QStringLiteral("MvQuillarySvc"));
    QStringList pids;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toInt(&number);
        if (number && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program) pids << pid;
    }
    for (const QString& pid : pids) {
        report(QStringLiteral("stopping service pid=%1").arg(pid));
        ::kill(pid.toInt(), SIGTERM);
    }
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 60000;
    for (const QString& pid : pids) {
        while (!isGone(pid)) {
            if (QDateTime::currentMSecsSinceEpoch() > deadline) return false;
            QThread::msleep(100);
        }
    }
    return true;
}

int install(const QByteArray& archive) {
    QString folder;
    Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
    if (hklm.readString(kProductKey, QStringLiteral("Location"), folder) != Registry::Status::Ok || folder.isEmpty()) {
        report(QStringLiteral("no Location"));
        return 3;
    }
    folder = QDir::cleanPath(folder);
    const QString fresh = folder + QStringLiteral(".new");
    const QString old = folder + QStringLiteral(".old");
    if (!extract(archive, fresh)) {
        report(QStringLiteral("extracting failed"));
        return 4;
    }
    if (!stopService(folder)) {
        report(QStringLiteral("the service did not stop"));
        return 5;
    }
    QDir(old).removeRecursively();
    if (!QDir().rename(folder, old) || !QDir().rename(fresh, folder)) {
        report(QStringLiteral("replacing failed"));
        return 4;
    }
    QDir(old).removeRecursively();
    report(QStringLiteral("replaced %1").arg(folder));
    const QString version = QSettings(folder + QStringLiteral("/update.ini"), QSettings::IniFormat)
                                .value(QStringLiteral("Update/version"))
                                .toString();
    hklm.writeString(kProductKey, QStringLiteral("Version"), version);
    report(QStringLiteral("version=%1").arg(version));
    const QString service = folder + QStringLiteral("/MvQuillarySvc");
    if (QFileInfo(service).isExecutable()) {
        QProcess starter;
        starter.setProgram(service);
        starter.setWorkingDirectory(folder);
        starter.setStandardInputFile(QProcess::nullDevice());
        starter.setStandardOutputFile(QProcess::nullDevice());
        starter.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (starter.startDetached(&pid)) report(QStringLiteral("started service pid=%1").arg(pid));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    report(QStringLiteral("args=%1").arg(args.join(QLatin1Char('|'))));
    report(QStringLiteral("cwd=%1").arg(QDir::currentPath()));
    if (args.size() == 3 && args.at(0) == QLatin1String("--register")) {
        Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
        const bool ok = hklm.writeString(kProductKey, QStringLiteral("Location"), args.at(1)) == Registry::Status::Ok &&
                        hklm.writeString(kProductKey, QStringLiteral("Version"), args.at(2)) == Registry::Status::Ok;
        report(QStringLiteral("exit=%1").arg(ok ? 0 : 4));
        return ok ? 0 : 4;
    }
    const QByteArray archive = archiveOfSelf();
    if (archive.isEmpty()) {
        report(QStringLiteral("no archive"));
        return 2;
    }
    int result = 1;
    if (args == QStringList{"--mode", "unattended", "--launchClient", "0"}) {
        result = install(archive);
    } else if (args.size() == 6 && args.mid(0, 5) == QStringList{"--mode", "unattended", "--extractFiles", "1", "--installdir"}) {
        result = extract(archive, args.at(5)) ? 0 : 4;
    }
    report(QStringLiteral("exit=%1").arg(result));
    return result;
}
