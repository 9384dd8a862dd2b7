// Planning a setup beside reading its packages' tables: a setup INI of 50
// products over 50 packages (wixl) with 5,000 files in all (100 files, 100
// components and 10 features a package), planned as a setup session plans
// it (setup INI read, every product created and initialised from its
// package, requisites linked, states and actions decided, installation list
// built), against "msiinfo export" of the File, Component and Feature tables
// of the same packages. Prints both times (the best of five runs each) and
// their ratio; the goal is a ratio of at most 2. PLAN_BENCH_RUNS sets the
// number of runs.
#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "context/CSetupContext.h"
#include "deps/CDependencyManager.h"
#include "manager/CSetupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kProducts = 50;
constexpr int kFilesPerProduct = 100;
constexpr int kFeaturesPerProduct = 10;
// Runs a figure is the best of; PLAN_BENCH_RUNS changes it (1 to 20).
int runs()
{
    const int n = qEnvironmentVariableIntValue("PLAN_BENCH_RUNS");
    return n >= 1 && n <= 20 ? n : 5;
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
    p.start(program, args);
    if (!p.waitForFinished(120000)) return false;
    p.readAllStandardOutput();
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

double best(const std::function<bool()>& once)
{
    double fastest = 1e30;
    for (int i = 0, n = runs(); i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!once()) return -1;
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString folder = dir.path();
    qputenv("QUILLARY_ROOT", (folder + QLatin1String("/root")).toLocal8Bit());
    writeText(folder + QLatin1String("/payload.txt"), QStringLiteral("payload\n"));
    QString ini = QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\nEXE_SEQUENCE=");
    QString sections;
    QStringList packages;
    for (int n = 0; n < kProducts; ++n) {
        const QString name = QStringLiteral("P%1").arg(n);
        const QString wxs = folder + QLatin1Char('/') + name + QLatin1String(".wxs");
        const QString msi = folder + QLatin1Char('/') + name + QLatin1String(".msi");
        if (!writeText(wxs, packageSource(n))) return 1;
        QProcess wixl;
        wixl.setWorkingDirectory(folder);
        wixl.start(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, wxs});
        if (!wixl.waitForFinished(120000) || wixl.exitCode() != 0) {
            std::fprintf(stderr, "wixl failed for %s: %s\n", qPrintable(name), wixl.readAllStandardError().constData());
            return 1;
        }
        packages << msi;
        ini += (n ? QStringLiteral(";") : QString()) + name;
        // Every product but the first needs the one before it.
        sections += QStringLiteral("[%1]\r\nPRODUCT_NAME=%1\r\nEXE_PATH=%1.msi\r\nACTION=INSTALL\r\n").arg(name);
        if (n) sections += QStringLiteral("PREREQUISITE=P%1\r\n").arg(n - 1);
    }
    if (!writeText(folder + QLatin1String("/setup.ini"), ini + QStringLiteral("\r\n") + sections)) return 1;

    size_t listed = 0;
    const double plan = best([&] {
        CIniReader::clearSectionCacheForTests();
        CmdLineInfo commandLine;
        commandLine.Parse(L"/I setup");
        CSetupContext context;
        context.commandLine = &commandLine;
        context.setupFileName = L"setup.exe";
        context.setupFolder = context.sourceFolder = context.resourceHomeFolder = (folder + QLatin1Char('/')).toStdWString();
        context.localFolder = (folder + QLatin1String("/local/")).toStdWString();
        CIniReader reader;
        reader.setRetryDelayMs(1);  // the files are local: no waiting for a slow medium
        if (!reader.Initialize(&context)) return false;
        CSetupManager manager(&context, &reader);
        CDependencyManager deps(&manager);
        manager.SelectSetupMode(1);
        if (!manager.CreateProductList()) return false;
        listed = manager.CreateInstallationList()->size();
        return true;
    });
    const double read = best([&] {
        for (const QString& msi : packages)
            for (const char* table : {"File", "Component", "Feature"})
                if (!run(QStringLiteral("msiinfo"), {QStringLiteral("export"), msi, QLatin1String(table)})) return false;
        return true;
    });
    if (plan < 0 || read < 0 || listed != size_t(kProducts)) {
        std::fprintf(stderr, "the benchmark could not run (planned %zu of %d products)\n", listed, kProducts);
        return 1;
    }
    std::printf("%d products, %d files: planning %.3f s, msiinfo export of File/Component/Feature %.3f s, "
                "ratio %.2f (goal at most 2)\n",
                kProducts, kProducts * kFilesPerProduct, plan, read, plan / read);
    return 0;
}
