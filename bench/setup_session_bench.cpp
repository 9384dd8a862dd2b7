// A whole setup session beside unpacking the package's cabinet, as whole
// processes side by side: this program started with --session drives one
// session the way a deployment administrator's program does
// (createMvQuillarySetup, start, run after initialized(), to finished())
// over media made here (a setup INI with a SETUP section and one product
// whose package, built with wixl, holds a payload of SESSION_BENCH_MB
// megabytes, default 200), against "gcab -x" of the package's cabinet into
// the folder the product installs to. Beside both, the installer program
// alone ("quillary-msiexec /qn /i" of the same package), which shows how
// much of the session is the installer's and how much the session's own.
// Two payloads: incompressible (four files of random bytes) and program
// files (the system library folder's regular files, in name order, up to
// that size). The sides run in turn, SESSION_BENCH_RUNS times (default 5,
// 1 to 20), each after the last one's files are gone and written out; each
// figure is the median of its runs, and the goal is a session / gcab ratio
// of at most 1.5. A plain program; needs wixl, msibuild, msiinfo and gcab;
// run a Release build.
#include "BenchStats.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "api/MvQuillarySetup.h"
#include "api/SetupMessageHandler.h"
#include "roots/KnownFolders.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kProductCode = QStringLiteral("{5E550000-0000-4000-8000-000000000001}");

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    if (!out) p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(900000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (%d): %s\n", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                     p.exitCode(), p.readAllStandardError().constData());
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Four files of random bytes, megabytes in all.
bool randomPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    QRandomGenerator generator(11);
    for (int i = 0; i < 4; ++i) {
        QByteArray bytes(megabytes * 1024 * 1024 / 4, Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        files << QStringLiteral("part%1.bin").arg(i);
        if (!writeFile(folder + QLatin1Char('/') + files.back(), bytes)) return false;
    }
    return true;
}

// Copies of the system library folder's regular files (no links), in name
// order, up to megabytes in all.
bool programPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    const QString system = QStringLiteral("/usr/lib/x86_64-linux-gnu");
    qint64 left = megabytes * 1024 * 1024;
    for (const QString& name : QDir(system).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        const QString from = system + QLatin1Char('/') + name;
        const qint64 size = QFileInfo(from).size();
        if (size <= 0 || size > left || !QFileInfo(from).isReadable()) continue;
        const QString to = QStringLiteral("f%1.bin").arg(files.size());
        if (!QFile::copy(from, folder + QLatin1Char('/') + to)) continue;
        files << to;
        left -= size;
        if (left < 64 * 1024) break;
    }
    return !files.isEmpty();
}

// The package of the files in folder (with the execute-sequence table every
// setup session reads) and its cabinet beside it.
bool buildPackage(const QString& folder, const QStringList& files, QString& msi, QString& cab)
{
    QString components, refs;
    for (int i = 0; i < files.size(); ++i) {
        components += QStringLiteral("<Component Id=\"C%1\" Guid=\"{5E550000-0000-4000-8000-%2}\">"
                                     "<File Id=\"F%1\" Name=\"%3\" Source=\"%3\" KeyPath=\"yes\"/></Component>\n")
                          .arg(i)
                          .arg(i + 16, 12, 16, QLatin1Char('0'))
                          .arg(files[i]);
        refs += QStringLiteral("<ComponentRef Id=\"C%1\"/>").arg(i);
    }
    const QString wxs = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="%3" Name="Session Bench" Language="1033" Version="1.0.0.0" Manufacturer="Melverin"
           UpgradeCode="{5E550000-0000-4000-8000-000000000002}">
    <Package InstallerVersion="200" Compressed="yes" Manufacturer="Melverin"/>
    <Media Id="1" Cabinet="bench.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Bench">
%1    </Directory></Directory></Directory>
    <Feature Id="Main" Title="Main" Level="1">%2</Feature>
  </Product>
</Wix>
)")
                            .arg(components, refs, kProductCode);
    if (!writeFile(folder + QLatin1String("/bench.wxs"), wxs.toUtf8())) return false;
    msi = folder + QLatin1String("/bench.msi");
    QProcess wixl;
    wixl.setWorkingDirectory(folder);
    wixl.start(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, folder + QLatin1String("/bench.wxs")});
    if (!wixl.waitForFinished(900000) || wixl.exitCode() != 0) {
        std::fprintf(stderr, "wixl failed: %s\n", wixl.readAllStandardError().constData());
        return false;
    }
    if (!run(QStringLiteral("msibuild"), {msi, QStringLiteral("-i"), QStringLiteral(SESSION_BENCH_SEQUENCE_TABLE)})) return false;
    QByteArray bytes;
    if (!run(QStringLiteral("msiinfo"), {QStringLiteral("extract"), msi, QStringLiteral("bench.cab")}, &bytes)) return false;
    cab = folder + QLatin1String("/bench.cab");
    if (!writeFile(cab, bytes)) return false;
    for (const QString& f : files) QFile::remove(folder + QLatin1Char('/') + f);  // only the package and cabinet stay
    return true;
}

// The media of one setup: the setup program, its INI, the resources of its
// language and the product's package at app/app.msi.
bool buildMedia(const QString& media, const QString& msi, const QString& log)
{
    QDir(media).removeRecursively();
    QDir().mkpath(media + QStringLiteral("/app"));
    QDir().mkpath(media + QStringLiteral("/Setup"));
    if (!QFile::copy(msi, media + QStringLiteral("/app/app.msi"))) return false;
    const QByteArray table = "QUILLARY-STRINGTABLE 1\n1\tone\n";
    const QByteArray ini = QStringLiteral("[SETUP]\r\nTITLE=\\Session Bench\r\nINSTALL_SEQUENCE=APP\r\nEXE_SEQUENCE=APP\r\nUI_SEQUENCE=APP\r\n"
                                          "REQUIRE_ADMIN_PRIV=NO\r\nLOG=%1\r\n\r\n[DOTNET]\r\nVC_PARAM=\r\n"
                                          "[APP]\r\nPRODUCT_NAME=Session Bench\r\nEXE_PATH=app\\app.msi\r\nACTION=INSTALL\r\n")
                               .arg(log)
                               .toUtf8();
    return writeFile(media + QStringLiteral("/setup.exe"), "setup program") &&
           writeFile(media + QStringLiteral("/SetupRes/SetupRes.dll"), table) &&
           writeFile(media + QStringLiteral("/en-us/SetupRes/SetupRes.dll"), table) &&
           writeFile(media + QStringLiteral("/setup.ini"), ini);
}

// Answers nothing but what a silent session asks: no cancel, the first
// choice of every user message.
class QuietHandler : public SetupMessageHandler {
public:
    void processSetupMessage(Setup::tagINSTALLMESSAGE, const wchar_t*, ProgressMessage*, const QMap<QString, QVariant>&) override {}
    void processMsiMessage(Setup::tagINSTALLMESSAGE, uint32_t, const wchar_t*, ProgressMessage*, int*) override {}
    void processInstallProgressMessage(Setup::tagINSTALLMESSAGE, const wchar_t*, ProgressMessage*) override {}
    int processUserMessage(uint32_t, const UserMessage&) override { return 1; }
};

// The session's side: one silent install from the media's setup program;
// the exit status is 0 when the session finished with 0.
int sessionProcess(const QString& media)
{
    Logging::instance().init(KnownFolders::tempFolder() + QStringLiteral("/session-bench-log"), INFO);
    QuietHandler handler;
    MvQuillarySetup* session = MvQuillarySetup::createMvQuillarySetup(&handler, media + QStringLiteral("/setup.exe"),
                                                                      QStringLiteral("/Q /I setup.ini"), QStringLiteral("en-US"));
    if (!session) return 2;
    QThread worker;
    session->moveToThread(&worker);
    QEventLoop loop;
    bool finished = false;
    ulong result = 0;
    QObject::connect(&worker, &QThread::started, session, &MvQuillarySetup::start);
    QObject::connect(session, &MvQuillarySetup::initialized, &loop,
                     [&] { QMetaObject::invokeMethod(session, "run", Qt::QueuedConnection); }, Qt::QueuedConnection);
    QObject::connect(session, &MvQuillarySetup::finished, &loop, [&](ulong code) {
        finished = true;
        result = code;
        loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(900000, &loop, &QEventLoop::quit);
    worker.start();
    loop.exec();
    worker.quit();
    worker.wait();
    delete session;
    if (!finished || result != 0) std::fprintf(stderr, "the session %s %lu\n", finished ? "ended with" : "did not end", result);
    return finished && result == 0 ? 0 : 1;
}

// Writes out what the file system holds for the folder, so that no side
// pays for what the one before left unwritten.
void settle(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child: everything it needs is in its environment.
    if (argc == 3 && QByteArray(argv[1]) == "--session") return sessionProcess(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // Everything machine-wide and per user stays inside the folder; the
    // session reaches no logind and no service of the machine's.
    for (const char* name : {"QUILLARY_ROOT", "HOME", "TMPDIR"}) {
        const QString place = dir.path() + QLatin1String("/env/") + QLatin1String(name);
        QDir().mkpath(place);
        qputenv(name, place.toLocal8Bit());
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.path().toLocal8Bit() + "/no-such-bus");
    const QString services = dir.path() + QStringLiteral("/services.json");
    if (!writeFile(services, R"({"wuauserv": {"state": 4}})")) return 1;
    qputenv("QUILLARY_SERVICES_FILE", services.toLocal8Bit());
    QDir().mkpath(KnownFolders::systemDrive());
    {
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QStringLiteral("/ca.cert.pem"));
        config.sync();
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString installer = QCoreApplication::applicationDirPath() + QLatin1String("/quillary-msiexec");
    const int megabytes = qEnvironmentVariableIsSet("SESSION_BENCH_MB") ? qEnvironmentVariableIntValue("SESSION_BENCH_MB") : 200;
    const int runsWanted = qEnvironmentVariableIntValue("SESSION_BENCH_RUNS");
    const int runs = runsWanted >= 1 && runsWanted <= 20 ? runsWanted : 5;
    const QString target = KnownFolders::programFiles() + QStringLiteral("/Bench");
    const QString media = dir.path() + QStringLiteral("/media");
    const QString log = dir.path() + QStringLiteral("/setup.log");

    struct Payload {
        const char* name;
        bool (*make)(const QString&, qint64, QStringList&);
    };
    for (const Payload& payload : {Payload{"incompressible", randomPayload}, Payload{"program files", programPayload}}) {
        const QString work = dir.path() + QLatin1Char('/') + QString::fromLatin1(payload.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        QDir().mkpath(work);
        QStringList files;
        QString msi, cab;
        if (!payload.make(work, megabytes, files) || !buildPackage(work, files, msi, cab) || !buildMedia(media, msi, log)) return 1;
        std::vector<double> gcab, session, installer_;
        const double loadBefore = BenchStats::loadAverage();
        for (int i = 0; i < runs; ++i) {
            QDir(target).removeRecursively();
            QDir().mkpath(target);
            settle(dir.path());
            gcab.push_back(BenchStats::seconds([&] { return run(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), target, cab}); }));
            QDir(target).removeRecursively();
            settle(dir.path());
            session.push_back(BenchStats::seconds([&] { return run(self, {QStringLiteral("--session"), media}); }));
            if (gcab.back() < 0 || session.back() < 0) return 1;
            // The session installed the files, not less.
            if (QDir(target).entryList(QDir::Files).size() != files.size()) {
                std::fprintf(stderr, "the session did not install the package's %d files\n", int(files.size()));
                return 1;
            }
            if (!run(installer, {QStringLiteral("/qn"), QStringLiteral("/x"), kProductCode})) return 1;
            settle(dir.path());
            installer_.push_back(BenchStats::seconds([&] { return run(installer, {QStringLiteral("/qn"), QStringLiteral("/i"), msi}); }));
            if (installer_.back() < 0) return 1;
            if (!run(installer, {QStringLiteral("/qn"), QStringLiteral("/x"), kProductCode})) return 1;
            std::printf("%s run %d: gcab -x %.3f s, session %.3f s, installer program %.3f s\n", payload.name, i, gcab.back(),
                        session.back(), installer_.back());
            std::fflush(stdout);
        }
        const double g = BenchStats::median(gcab), s = BenchStats::median(session), m = BenchStats::median(installer_);
        std::printf("%s, %d files, %d MB, package %lld bytes (medians of %d runs, load average %.1f to %.1f): "
                    "gcab -x %.3f s, session %.3f s, ratio %.2f (goal at most 1.5: %s); installer program alone %.3f s "
                    "(ratio %.2f), the session's own %.3f s\n",
                    payload.name, int(files.size()), megabytes, static_cast<long long>(QFileInfo(msi).size()), runs, loadBefore,
                    BenchStats::loadAverage(), g, s, s / g, s / g <= 1.5 ? "met" : "NOT met", m, m / g, s - m);
        std::fflush(stdout);
        QDir(work).removeRecursively();
    }
    return 0;
}
