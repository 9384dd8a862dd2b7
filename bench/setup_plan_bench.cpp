// Planning a setup beside reading its packages' tables: a setup INI of 50
// products over 50 packages (wixl) with 5,000 files in all (100 files, 100
// components and 10 features a package), planned in a process of its own as
// a setup session plans it before it installs (setup INI read, the setup
// manager initialised, every product created and initialised from its
// package, requisites linked, states and actions decided, installation list
// built, every product costed and the drive table made: the bench program
// itself with "--plan <folder>"), against one process that reads the File,
// Component and Feature tables of the same packages through the database
// library (setup_plan_reader). "msiinfo export" of those 150 tables, one
// process a table, is printed beside them for reference. The sides run in
// turn, PLAN_BENCH_RUNS times (default 7, 1 to 30); each figure is the median
// of its runs, and the goal is a ratio of planning to the reader of at most
// 2. PLAN_BENCH_KEEP=1 keeps the setup folder (its path is printed), for
// profiling "setup_plan_bench --plan <folder>" alone.
#include "BenchPackage.h"
#include "BenchStats.h"

#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "context/CSetupContext.h"
#include "deps/CDependencyManager.h"
#include "manager/CDriveSpaceManager.h"
#include "manager/CSetupManager.h"
#include "msg/MsgUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kProducts = 50;
constexpr int kFilesPerProduct = 100;
constexpr int kFeaturesPerProduct = 10;

int runs()
{
    const int n = qEnvironmentVariableIntValue("PLAN_BENCH_RUNS");
    return n >= 1 && n <= 30 ? n : 7;
}

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(300000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString guid(int product, int item)
{
    return QStringLiteral("{5E7A0000-%1-4000-8000-%2}")
        .arg(product, 4, 16, QLatin1Char('0'))
        .arg(item, 12, 16, QLatin1Char('0'))
        .toUpper();
}

QString packageSource(int n)
{
    QString components, features;
    for (int f = 0; f < kFeaturesPerProduct; ++f) {
        features += QStringLiteral("    <Feature Id=\"F%1\" Title=\"Feature %1\" Level=\"1\">\n").arg(f);
        for (int c = f; c < kFilesPerProduct; c += kFeaturesPerProduct)
            features += QStringLiteral("      <ComponentRef Id=\"C%1\"/>\n").arg(c);
        features += QStringLiteral("    </Feature>\n");
    }
    for (int c = 0; c < kFilesPerProduct; ++c)
        components += QStringLiteral("          <Component Id=\"C%1\" Guid=\"%2\">\n"
                                     "            <File Id=\"File%1\" Name=\"file%1.txt\" Source=\"payload.txt\" KeyPath=\"yes\"/>\n"
                                     "          </Component>\n")
                          .arg(c)
                          .arg(guid(n, 0x1000 + c));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
                          "  <Product Id=\"%1\" Name=\"Bench Product %2\" Language=\"1033\" Version=\"1.0.%2.0\"\n"
                          "           Manufacturer=\"Melverin\" UpgradeCode=\"%3\">\n"
                          "    <Package InstallerVersion=\"200\" Compressed=\"yes\" Manufacturer=\"Melverin\"/>\n"
                          "    <Media Id=\"1\" Cabinet=\"p.cab\" EmbedCab=\"yes\"/>\n"
                          "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
                          "      <Directory Id=\"ProgramFilesFolder\">\n"
                          "        <Directory Id=\"INSTALLDIR\" Name=\"Bench%2\">\n%4"
                          "        </Directory>\n      </Directory>\n    </Directory>\n%5"
                          "  </Product>\n</Wix>\n")
        .arg(guid(n, 1), QString::number(n), guid(n, 2), components, features);
}

// Lays out the setup folder: the packages, the setup INI and what a setup's
// media carries beside them. False (with a message) on a failure.
bool makeSetup(const QString& folder, QStringList& packages)
{
    writeText(folder + QLatin1String("/payload.txt"), QStringLiteral("payload\n"));
    QString ini = QStringLiteral("[SETUP]\r\nTITLE=Plan Bench\r\nPLATFORM=x86\r\nREQUIRE_ADMIN_PRIV=NO\r\nEXE_SEQUENCE=");
    QString sections;
    for (int n = 0; n < kProducts; ++n) {
        const QString name = QStringLiteral("P%1").arg(n);
        const QString wxs = folder + QLatin1Char('/') + name + QLatin1String(".wxs");
        const QString msi = folder + QLatin1Char('/') + name + QLatin1String(".msi");
        if (!writeText(wxs, packageSource(n))) return false;
        QProcess wixl;
        wixl.setWorkingDirectory(folder);
        wixl.start(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, wxs});
        if (!wixl.waitForFinished(120000) || wixl.exitCode() != 0) {
            std::fprintf(stderr, "wixl failed for %s: %s\n", qPrintable(name), wixl.readAllStandardError().constData());
            return false;
        }
        packages << msi;
        ini += (n ? QStringLiteral(";") : QString()) + name;
        // Every product but the first needs the one before it.
        sections += QStringLiteral("[%1]\r\nPRODUCT_NAME=%1\r\nEXE_PATH=%1.msi\r\nACTION=INSTALL\r\n").arg(name);
        if (n) sections += QStringLiteral("PREREQUISITE=P%1\r\n").arg(n - 1);
    }
    QDir().mkpath(folder + QLatin1String("/SetupRes"));
    writeText(folder + QLatin1String("/SetupRes/SetupRes.dll"), QStringLiteral("QUILLARY-STRINGTABLE 1\n1\tone\n"));
    writeText(folder + QLatin1String("/setup.exe"), QStringLiteral("setup program"));
    return writeText(folder + QLatin1String("/setup.ini"), ini + QStringLiteral("\r\n") + sections);
}

int answerOk(void*, unsigned id, UserMessage* message)
{
    std::fprintf(stderr, "message %u: %s\n", id, message ? qPrintable(QString::fromStdWString(message->text)) : "");
    return 1;
}

// "--plan <folder>": plans the setup of the folder as a session does before
// it installs, in this process. Exit code 0 when every product is in the
// installation list and costed.
int plan(const QString& folder)
{
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MsgUtil::SetUserMessageCallback(nullptr, &answerOk);
    CmdLineInfo commandLine;
    commandLine.Parse(L"/I setup");
    CSetupContext context;
    if (!context.Initialize((folder + QLatin1String("/setup.exe")).toStdWString().c_str(), &commandLine)) return 1;
    struct RemoveLocal {
        CSetupContext& context;
        ~RemoveLocal() { context.RemoveLocalSetupFolder(); }
    } removeLocal{context};
    context.resourceHomeFolder = context.setupFolder;
    CIniReader reader;
    reader.setRetryDelayMs(1);  // the files are local: no waiting for a slow medium
    if (!reader.Initialize(&context)) return 1;
    CSetupManager manager(&context, &reader);
    CDependencyManager deps(&manager);
    CDriveSpaceManager drives(&manager);
    if (!manager.Initialize()) {
        std::fprintf(stderr, "the setup cannot be planned: %u\n", manager.GetResult());
        return 1;
    }
    const unsigned preInstall = manager.PreInstall();
    drives.Calculate();
    const size_t listed = manager.installationList().size();
    int64_t bytes = 0;
    for (const auto& [drive, info] : drives.drives()) bytes += int64_t(info.required);
    if (preInstall != 0 || listed != size_t(kProducts) || bytes <= 0) {
        std::fprintf(stderr, "planned %zu of %d products (pre-install %u, %lld bytes)\n", listed, kProducts, preInstall,
                     static_cast<long long>(bytes));
        return 1;
    }
    return 0;
}

using BenchStats::loadAverage;
using BenchStats::median;
using BenchStats::seconds;

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--plan") return plan(QFile::decodeName(argv[2]));
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    dir.setAutoRemove(!qEnvironmentVariableIsSet("PLAN_BENCH_KEEP"));
    const QString folder = dir.path();
    // Everything machine-wide and per user stays inside the folder.
    BenchPackage::keepInside(folder);
    QStringList packages;
    if (!makeSetup(folder, packages)) return 1;
    if (!dir.autoRemove()) std::printf("setup folder: %s\n", qPrintable(folder));

    const QString self = QCoreApplication::applicationFilePath();
    const QString reader = QStringLiteral(SETUP_PLAN_READER);
    std::vector<double> planned, read, exported;
    const double loadBefore = loadAverage();
    for (int i = 0, n = runs(); i < n; ++i) {
        planned.push_back(seconds([&] { return run(self, {QStringLiteral("--plan"), folder}); }));
        read.push_back(seconds([&] { return run(reader, packages); }));
        exported.push_back(seconds([&] {
            for (const QString& msi : packages)
                for (const char* table : {"File", "Component", "Feature"})
                    if (!run(QStringLiteral("msiinfo"), {QStringLiteral("export"), msi, QLatin1String(table)})) return false;
            return true;
        }));
        if (planned.back() < 0 || read.back() < 0 || exported.back() < 0) {
            std::fprintf(stderr, "run %d failed (planning %s, reader %s, msiinfo %s)\n", i, planned.back() < 0 ? "failed" : "ok",
                         read.back() < 0 ? "failed" : "ok", exported.back() < 0 ? "failed" : "ok");
            return 1;
        }
        std::printf("run %d: planning %.3f s, reader %.3f s, msiinfo export %.3f s\n", i, planned.back(), read.back(),
                    exported.back());
    }
    const double p = median(planned), r = median(read), e = median(exported);
    std::printf("%d products, %d files (medians of %zu runs, load average %.1f to %.1f):\n"
                "planning (one process) %.3f s\n"
                "one process reading File/Component/Feature %.3f s\n"
                "ratio %.2f (goal at most 2)\n"
                "for reference: msiinfo export of the 150 tables (150 processes) %.3f s, ratio %.2f\n",
                kProducts, kProducts * kFilesPerProduct, planned.size(), loadBefore, loadAverage(), p, r, p / r, e, p / e);
    return 0;
}
