// A body that stalls after its headers, in a test program of its own: the
// library gives a stalled server its whole retry schedule (about a minute
// and a half with the shortest time-outs), longer than the other cases may take.
#include "WebTestSupport.h"

#include "web/CWebUtil.h"

#include "RangeHttpServer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cstdio>

using WebTest::ws;

// A body that stalls after its headers: the download gives up after the
// library's retries, the wait ends with a failure, nothing is in place.
TEST(CWebUtilStallTest, AStalledBodyFailsTheDownload)
{
    WebTest::configure();
    const QString folder = WebTest::webFolder();
    QDir().mkpath(folder);
    WebHost host;
    host.webFolder = host.sourceRoot = ws(folder);
    const QString src = TestEnv::root() + QStringLiteral("/src");
    ASSERT_TRUE(WebTest::makeTree(src));
    const XzRaw::Bytes package = WebTest::package(src);
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Network/ConnectTimeoutMs", 100);
    config.sync();
    // The server's connection threads sleep through the stall; it is left
    // running when the test ends rather than waited for.
    RangeHttpServer* server = new RangeHttpServer;
    server->serve("/web/x64/APP_x64.tar.lzma2", package);
    RangeHttpServer::Fault f;
    f.stallMs = 3600000;
    server->fault("/web/x64/APP_x64.tar.lzma2", f);
    const std::wstring root = ws(QString::fromStdString(server->url("/web/")));
    CWebUtil web(&host);
    const auto started = std::chrono::steady_clock::now();
    Download* d = nullptr;
    unsigned long r = web.DownloadPackage(L"APP", root, L"x64/APP_x64.tar.lzma2", 0, 0, false, d);
    if (r == 0 && d) r = web.Wait(d);
    EXPECT_NE(r, 0u);
    std::fprintf(stderr, "stalled body ended after %lld s\n",
                 (long long)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    EXPECT_FALSE(QFile::exists(folder + "/x64/app.msi"));
    EXPECT_FALSE(CWebUtil::QueryDownloadLog(root, L"x64/APP_x64.tar.lzma2"));
}

// A server that answers a resumed download's range with the whole body
// (200): the download fails with a clear result after the library's
// retries, and nothing of the package is in place.
TEST(CWebUtilStallTest, AWholeBodyForARangeFailsTheResumedDownload)
{
    WebTest::configure();
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Network/ConnectTimeoutMs", 100);
    config.sync();
    const QString folder = WebTest::webFolder();
    QDir().mkpath(folder);
    const QString src = TestEnv::root() + QStringLiteral("/big");
    ASSERT_TRUE(WebTest::makeTree(src, 24u << 20, 7));
    const XzRaw::Bytes package = WebTest::package(src);
    RangeHttpServer* server = new RangeHttpServer;  // left running, see above
    server->serve("/web/x64/BIG_x64.tar.lzma2", package);
    server->setPieceDelay(40);
    const QString root = QString::fromStdString(server->url("/web/"));
    ASSERT_GT(WebTest::runDriverUntilCheckpoint(folder, root, "x64/BIG_x64.tar.lzma2", package.size()), 0u);
    RangeHttpServer::Fault f;
    f.ignoreRange = true;
    server->fault("/web/x64/BIG_x64.tar.lzma2", f);
    server->setPieceDelay(0);
    EXPECT_EQ(WebTest::waitDriver(WebTest::launchDriver(folder, root, "x64/BIG_x64.tar.lzma2", package.size()), 240000), 1);
    EXPECT_FALSE(QFile::exists(folder + "/x64/app.msi"));
}
