// A web setup's product download beside the download manager alone: a
// product package of about 200 MB (a signed .tar.lzma2 made with GNU tar
// and xz, from a local HTTP server on 127.0.0.1) fetched and unpacked by
// CProduct::DownloadProduct through the setup engine's web downloader (with
// its checkpoints, state file and the signature check of what was fetched),
// against "fetchor-get" fetching and unpacking the same package, both as
// whole processes (the web setup in a process of this program started with
// --web), in turn. Prints both times (median and best of WEB_BENCH_RUNS runs
// each, default 3) and their ratios; the goal is a ratio of at most 1.2.
// WEB_BENCH_MB changes the size.
#include "WebHost.h"
#include "product/CProduct.h"
#include "web/CWebUtil.h"

#include "RangeHttpServer.h"
#include "SampleTree.h"
#include "SuiteConfig.h"
#include "XzRaw.h"
#include "MvQuillaryUtil.h"
#include "roots/KnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct BenchHost : WebHost {
    CWebUtil* web = nullptr;
    CWebUtil* GetWebUtil() const override { return web; }
};

int envInt(const char* name, int fallback, int low, int high)
{
    const int n = qEnvironmentVariableIntValue(name);
    return n >= low && n <= high ? n : fallback;
}

bool sign(const QString& file)
{
    const QString certs = QStringLiteral(QUILLARY_DEV_CERT_DIR);
    QProcess p;
    p.start(QStringLiteral("openssl"), {"cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", file, "-signer",
                                        certs + "/codesign.cert.pem", "-inkey", certs + "/codesign.key.pem", "-certfile",
                                        certs + "/ca.cert.pem", "-outform", "DER", "-out", file + ".p7s"});
    return p.waitForFinished(300000) && p.exitCode() == 0;
}

}  // namespace

// The web setup's side in a process of its own: downloads and unpacks the
// product through the setup engine into web, from the site at rootUrl.
int webSetupProcess(const QString& web, const QString& rootUrl, int64_t tarSize, int64_t packageSize)
{
    BenchHost host;
    host.webFolder = host.sourceRoot = web.toStdWString();
    host.rootUrl = rootUrl.toStdWString();
    CWebUtil util(&host);
    host.web = &util;
    CProduct product(&host, nullptr);
    product.m_name = L"APP";
    product.m_downloadUrl = L"x64/APP_x64.tar.lzma2";
    product.m_downloadUncompSize = tarSize;
    product.m_downloadCompSize = packageSize;
    const uint32_t r = product.DownloadProduct();
    if (r != 0) std::fprintf(stderr, "web setup download failed: %u\n", r);
    return r == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 6 && std::strcmp(argv[1], "--web") == 0)
        return webSetupProcess(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                               std::strtoll(argv[4], nullptr, 10), std::strtoll(argv[5], nullptr, 10));
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString folder = dir.path();
    qputenv("QUILLARY_ROOT", (folder + QLatin1String("/root")).toLocal8Bit());
    qputenv("HOME", (folder + QLatin1String("/home")).toLocal8Bit());
    QDir().mkpath(folder + QLatin1String("/home"));
    {
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Download/MakerDomain", "127.0.0.1");
        config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QLatin1String("/ca.cert.pem"));
        // WEB_BENCH_CHECKPOINT: the web setup's checkpoint interval in bytes
        // (default: the setting's default).
        if (qEnvironmentVariableIsSet("WEB_BENCH_CHECKPOINT"))
            config.setValue("Setup/WebCheckpointBytes", qEnvironmentVariable("WEB_BENCH_CHECKPOINT"));
        config.sync();
    }
    const int megabytes = envInt("WEB_BENCH_MB", 200, 1, 4096);
    const int runs = envInt("WEB_BENCH_RUNS", 3, 1, 20);

    // The product: incompressible data and text, three fifths and two fifths.
    const QString src = folder + QLatin1String("/src");
    QDir().mkpath(src + QLatin1String("/x64/data"));
    const size_t total = size_t(megabytes) << 20;
    if (!XzRaw::writeFile((src + QLatin1String("/x64/app.msi")).toStdString(), XzRaw::random(total / 5 * 3, 1))
        || !XzRaw::writeFile((src + QLatin1String("/x64/data/content.txt")).toStdString(), XzRaw::text(total / 5 * 2, 2))
        || !sign(src + QLatin1String("/x64/app.msi")) || !sign(src + QLatin1String("/x64/data/content.txt"))) {
        std::fprintf(stderr, "cannot make the product\n");
        return 1;
    }
    const XzRaw::Bytes tar = SampleTree::pack(src.toStdString(), "gnu");
    const XzRaw::Bytes package = XzRaw::package(XzRaw::propFor(8 << 20), XzRaw::compress(tar, 8 << 20, "mode=fast,nice=32,mf=hc4"));
    if (tar.empty() || package.size() < 16) {
        std::fprintf(stderr, "cannot make the package\n");
        return 1;
    }
    RangeHttpServer server;
    server.serve("/web/x64/APP_x64.tar.lzma2", package);
    const QString url = QString::fromStdString(server.url("/web/x64/APP_x64.tar.lzma2"));
    std::printf("package: %zu bytes packed, %zu bytes of tar\n", package.size(), tar.size());

    auto fetchorGet = [&](int run) {
        const QString state = folder + QStringLiteral("/fg%1").arg(run);
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral(FETCHOR_GET), {QStringLiteral("--state"), state, url});
        const bool ok = p.waitForFinished(600000) && p.exitCode() == 0;
        const double s = timer.nsecsElapsed() / 1e9;
        QDir(state).removeRecursively();
        return ok ? s : -1.0;
    };
    auto webSetup = [&](int run) {
        const QString web = KnownFolders::systemDrive() + QStringLiteral("/Melverin/WI/Bench%1").arg(run);
        QDir().mkpath(web);
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--web"), web, QString::fromStdString(server.url("/web/")),
                 QString::number(qint64(tar.size())), QString::number(qint64(package.size()))});
        const bool ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const double s = timer.nsecsElapsed() / 1e9;
        QDir(web).removeRecursively();
        return ok ? s : -1.0;
    };
    // What the signature check of the fetched content costs on its own.
    double bestCheck = 1e30;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (MvQuillaryUtil::checkSignature(src + QLatin1String("/x64/app.msi")) != 0
            || MvQuillaryUtil::checkSignature(src + QLatin1String("/x64/data/content.txt")) != 0) {
            std::fprintf(stderr, "the signatures do not verify\n");
            return 1;
        }
        bestCheck = std::min(bestCheck, timer.nsecsElapsed() / 1e9);
    }
    std::vector<double> gets, webs;
    for (int run = 0; run < runs; ++run) {
        const double g = fetchorGet(run), w = webSetup(run);
        if (g < 0 || w < 0) {
            std::fprintf(stderr, "run %d failed\n", run);
            return 1;
        }
        std::printf("run %d: fetchor-get %.3f s, web setup %.3f s\n", run, g, w);
        gets.push_back(g);
        webs.push_back(w);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double medianGet = median(gets), medianWeb = median(webs);
    const double bestGet = *std::min_element(gets.begin(), gets.end()), bestWeb = *std::min_element(webs.begin(), webs.end());
    std::printf("fetchor-get alone: median %.3f s, best %.3f s\nweb setup download and unpack: median %.3f s, best %.3f s "
                "(a separate signature check of the content, reading it again, takes %.3f s)\n"
                "ratio: %.2f of the medians, %.2f of the best (goal at most 1.2)\n",
                medianGet, bestGet, medianWeb, bestWeb, bestCheck, medianWeb / medianGet, bestWeb / bestGet);
    return 0;
}
