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
// of at most 1.5. SESSION_BENCH_PAYLOAD=incompressible (or "program files")
// runs one payload only; SESSION_BENCH_KEEP=1 keeps the bench's folder (its
// media, packages and environment) and prints where it is. A plain program;
// needs wixl, msibuild, msiinfo and gcab; run a Release build.
#include "BenchPackage.h"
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


bool randomPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    return BenchPackage::randomPayload(folder, megabytes, files, 11);
}

// The package of the files in folder, with the execute-sequence table every
// setup session reads, and its cabinet beside it.
bool buildPackage(const QString& folder, const QStringList& files, QString& msi, QString& cab)
{
    const BenchPackage::Product product{kProductCode, QStringLiteral("{5E550000-0000-4000-8000-"),
                                        QStringLiteral("Session Bench"), QStringLiteral(SESSION_BENCH_SEQUENCE_TABLE)};
    return BenchPackage::build(folder, files, product, msi, cab);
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
    return BenchPackage::writeFile(media + QStringLiteral("/setup.exe"), "setup program") &&
           BenchPackage::writeFile(media + QStringLiteral("/SetupRes/SetupRes.dll"), table) &&
           BenchPackage::writeFile(media + QStringLiteral("/en-us/SetupRes/SetupRes.dll"), table) &&
           BenchPackage::writeFile(media + QStringLiteral("/setup.ini"), ini);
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

void settle(const QString& folder) { BenchStats::settle(QFile::encodeName(folder).constData()); }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child: everything it needs is in its environment.
    if (argc == 3 && QByteArray(argv[1]) == "--session") return sessionProcess(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    if (qEnvironmentVariableIntValue("SESSION_BENCH_KEEP") == 1) {
        dir.setAutoRemove(false);
        std::printf("the bench's folder: %s\n", qPrintable(dir.path()));
    }
    const QString only = qEnvironmentVariable("SESSION_BENCH_PAYLOAD");
    // Everything machine-wide and per user stays inside the folder; the
    // session reaches no logind and no service of the machine's.
    BenchPackage::keepInside(dir.path());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.path().toLocal8Bit() + "/no-such-bus");
    const QString services = dir.path() + QStringLiteral("/services.json");
    if (!BenchPackage::writeFile(services, R"({"wuauserv": {"state": 4}})")) return 1;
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
    for (const Payload& payload : {Payload{"incompressible", randomPayload}, Payload{"program files", BenchPackage::programPayload}}) {
        if (!only.isEmpty() && only != QLatin1String(payload.name)) continue;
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
            gcab.push_back(BenchStats::seconds([&] { return BenchPackage::run(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), target, cab}); }));
            QDir(target).removeRecursively();
            settle(dir.path());
            session.push_back(BenchStats::seconds([&] { return BenchPackage::run(self, {QStringLiteral("--session"), media}); }));
            if (gcab.back() < 0 || session.back() < 0) return 1;
            // The session installed the files, not less.
            if (QDir(target).entryList(QDir::Files).size() != files.size()) {
                std::fprintf(stderr, "the session did not install the package's %d files\n", int(files.size()));
                return 1;
            }
            if (!BenchPackage::run(installer, {QStringLiteral("/qn"), QStringLiteral("/x"), kProductCode})) return 1;
            settle(dir.path());
            installer_.push_back(BenchStats::seconds([&] { return BenchPackage::run(installer, {QStringLiteral("/qn"), QStringLiteral("/i"), msi}); }));
            if (installer_.back() < 0) return 1;
            if (!BenchPackage::run(installer, {QStringLiteral("/qn"), QStringLiteral("/x"), kProductCode})) return 1;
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
        if (qEnvironmentVariableIntValue("SESSION_BENCH_KEEP") != 1) QDir(work).removeRecursively();
    }
    return 0;
}
