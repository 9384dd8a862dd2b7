// The peer-assisted client, with the stand-ins of its wrapper, its client
// and its installer: StartSwarmlet runs the installer only when its
// signature verifies and only for as long as its time-out allows; a download
// through the running client completes and releases the client's files; a
// start that keeps failing is tried a bounded number of times, then the
// download goes on over plain HTTP.
#include "DownloadImp.h"
#include "DownloadMgrImp.h"
#include "MvFetchor.h"
#include "PeerSession.h"
#include "RangeHttpServer.h"
#include "SampleTree.h"
#include "SwarmletFiles.h"
#include "SwarmletStarter.h"
#include "TestEnv.h"
#include "TestPki.h"
#include "XzRaw.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <functional>
#include <thread>

namespace {

std::wstring w(const QString& s) { return s.toStdWString(); }

QString suiteIni() { return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/suite.ini"); }

void setting(const char* section, const char* key, const QString& value) {
    QDir().mkpath(QFileInfo(suiteIni()).absolutePath());
    ASSERT_TRUE(ProfileIni::writeString(suiteIni(), QString::fromLatin1(section), QString::fromLatin1(key), value));
}

int lines(const QString& file, const QString& containing) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty() && QString::fromUtf8(line).contains(containing)) ++n;
    return n;
}

class SwarmletTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(SwarmletFiles::folder()).removeRecursively();
        pki = TestEnv::root() + QStringLiteral("/pki");
        ca = TestPki::make(pki, QStringLiteral("ca"), TestPki::CertProfile({"CN", "Test Root"}, true));
        vendor = TestPki::make(pki, QStringLiteral("vendor"), TestPki::CertProfile(TestPki::vendorSubject()), &ca);
        setting("Trust", "CABundle", ca.certPath);
        installers = TestEnv::root() + QStringLiteral("/installers");
        QDir(installers).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(installers));
    }
    void TearDown() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(30000);
        }
    }

    // A copy of the installer stand-in in its own folder, signed by signer
    // (none: unsigned).
    QString installer(const QString& name, const TestPki::Identity* signer) {
        const QString folder = installers + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/SwarmletSetup.exe");
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral(SWARMLET_SETUP), path)) return QString();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        if (signer && !TestPki::signDetached(path, *signer)) return QString();
        return path;
    }

    // Starts the client stand-in and points the library at its port.
    void startClient() {
        client.start(QStringLiteral(SWARMLET_CLIENT), {});
        ASSERT_TRUE(client.waitForStarted(30000));
        for (int i = 0; i < 3000 && SwarmletFiles::clientPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(SwarmletFiles::clientPort(), 0);
        setting("Download", "PeerClientPort", QString::number(SwarmletFiles::clientPort()));
    }

    static bool installed() { return QFileInfo::exists(SwarmletFiles::installedMarker()); }

    QString pki, installers;
    TestPki::Identity ca, vendor;
    QProcess client;
};

// Downloads a two-block package through the manager and waits for the end.
struct PackedDownload {
    RangeHttpServer server;
    QString folder, src;
    DownloadMgrImp* manager = nullptr;
    Download* download = nullptr;

    explicit PackedDownload(bool useSwarmlet, bool peerFallback = false, int pieceDelayMs = 0) {
        server.setPieceDelay(pieceDelayMs);
        folder = TestEnv::root() + QStringLiteral("/peer");
        QDir(folder).removeRecursively();
        src = folder + QStringLiteral("/src");
        QDir().mkpath(src + QStringLiteral("/sub"));
        XzRaw::writeFile((src + QStringLiteral("/a.bin")).toStdString(), XzRaw::random(3 << 20, 31));
        XzRaw::writeFile((src + QStringLiteral("/sub/b.txt")).toStdString(), XzRaw::Bytes(1000, 'b'));
        const XzRaw::Bytes package = XzRaw::package(XzRaw::propFor(1 << 20), XzRaw::compress(SampleTree::pack(src.toStdString()), 1 << 20));
        const size_t half = package.size() / 2;
        server.serve("/q_001_002.tar.lzma2", XzRaw::Bytes(package.begin(), package.begin() + static_cast<long>(half)));
        server.serve("/q_002_002.tar.lzma2", XzRaw::Bytes(package.begin() + static_cast<long>(half), package.end()));
        DownloadRequestLog::getInstance()->open(w(folder + QStringLiteral("/download.info")).c_str());
        manager = static_cast<DownloadMgrImp*>(MvFetchor::createDownloadMgr());
        DownloadRequest* r = MvFetchor::createDownloadRequest();
        const std::wstring url = w(QString::fromStdString("http://localhost:" + std::to_string(server.port()) + "/q_001_002.tar.lzma2"));
        r->setUrl(url.c_str(), nullptr, nullptr);
        r->setName(url.c_str());
        r->setDestDir(w(folder + QStringLiteral("/files")).c_str());
        r->setChkptDir(w(folder + QStringLiteral("/chk")).c_str());
        r->setUseSwarmlet(useSwarmlet);
        r->setPeerFallback(peerFallback);
        download = manager->createDownload(r);
    }
    ~PackedDownload() { MvFetchor::destroy(manager); }

    // Starts the download and waits for its end, resuming it whenever the
    // reader stopped it after network errors. during runs on this thread
    // once, while the download runs.
    bool completes(const std::function<void()>& during = {}) {
        if (!download || !manager->control(download, WorkerCommand::start)) return false;
        if (during) during();
        for (int i = 0; i < 12000 && download->getState() != DownloadState::completed && download->getState() != DownloadState::aborted; ++i) {
            // As when the network comes back: a paused download is resumed,
            // one waiting for re-validation is told to go on.
            if (download->getState() == DownloadState::paused) manager->control(download, WorkerCommand::resume);
            if (download->getState() == DownloadState::init) static_cast<DownloadImp*>(download)->post(WorkerCommand::resume);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return download->getState() == DownloadState::completed &&
               SampleTree::same(src.toStdString(), (folder + QStringLiteral("/files")).toStdString());
    }
};

}  // namespace

TEST_F(SwarmletTest, SignedInstallerRunsOnceAndTheClientIsThenUsable) {
    const QString path = installer(QStringLiteral("signed"), &vendor);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(SwarmletStarter::start(QFileInfo(path).absolutePath()));
    EXPECT_TRUE(installed());
    // Installed: usable at once, no installer needed.
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(SwarmletStarter::start(QString()));
    EXPECT_LT(t.elapsed(), SwarmletStarter::kWaitMs);
}

TEST_F(SwarmletTest, InstallerWithoutAVerifiedMakerSignatureIsNeverRun) {
    const TestPki::Identity otherRoot = TestPki::make(pki, QStringLiteral("other-root"), TestPki::CertProfile({"CN", "Other Root"}, true));
    const TestPki::Identity untrusted = TestPki::make(pki, QStringLiteral("untrusted"), TestPki::CertProfile(TestPki::vendorSubject()), &otherRoot);
    const TestPki::Identity stranger =
        TestPki::make(pki, QStringLiteral("stranger"), TestPki::CertProfile({"C", "US", "O", "Someone Else", "CN", "Someone Else"}), &ca);
    struct Case {
        const char* name;
        const TestPki::Identity* signer;
        bool tamper;
    } cases[] = {{"unsigned", nullptr, false}, {"untrusted-root", &untrusted, false}, {"other-signer", &stranger, false}, {"changed-after-signing", &vendor, true}};
    for (const Case& c : cases) {
        const QString path = installer(QString::fromLatin1(c.name), c.signer);
        ASSERT_FALSE(path.isEmpty()) << c.name;
        if (c.tamper) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("x");
        }
        EXPECT_FALSE(SwarmletStarter::runInstaller(path)) << c.name;
        EXPECT_FALSE(installed()) << c.name;
    }
    // StartSwarmlet itself then gives up after its bounded retries.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(SwarmletStarter::start(installers + QStringLiteral("/unsigned")));
    EXPECT_GE(t.elapsed(), (SwarmletStarter::kSessionTries - 1) * SwarmletStarter::kWaitMs);
    EXPECT_FALSE(installed());
}

TEST_F(SwarmletTest, InstallerThatHangsIsStoppedAtItsTimeOut) {
    const QString path = installer(QStringLiteral("hangs"), &vendor);
    ASSERT_FALSE(path.isEmpty());
    QDir().mkpath(SwarmletFiles::folder());
    ASSERT_TRUE(ProfileIni::writeString(SwarmletFiles::setupIni(), QStringLiteral("Setup"), QStringLiteral("HangSeconds"), QStringLiteral("120")));
    setting("Download", "PeerInstallerTimeoutSec", QStringLiteral("1"));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(SwarmletStarter::runInstaller(path));
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_FALSE(installed());
}

TEST_F(SwarmletTest, DownloadThroughTheRunningClientCompletesAndReleasesItsFiles) {
    ASSERT_TRUE(QDir().mkpath(SwarmletFiles::folder()));
    QFile(SwarmletFiles::installedMarker()).open(QIODevice::WriteOnly);
    startClient();
    PackedDownload d(true);
    ASSERT_NE(d.download, nullptr);
    ASSERT_TRUE(d.completes()) << std::hex << d.download->getStatus();
    EXPECT_TRUE(d.download->getRequest()->getUseSwarmlet());
    // Both blocks came through the client, and both were released.
    EXPECT_GE(lines(SwarmletFiles::servedLog(), QStringLiteral("/q_001_002.tar.lzma2")), 1);
    EXPECT_GE(lines(SwarmletFiles::servedLog(), QStringLiteral("/q_002_002.tar.lzma2")), 1);
    // The client's files are released right after the download says it
    // completed, on the download's own thread.
    for (int i = 0; i < 1000 && lines(SwarmletFiles::sessionsLog(), QStringLiteral("release http")) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lines(SwarmletFiles::sessionsLog(), QStringLiteral("release http")), 2);
}

TEST_F(SwarmletTest, StartThatKeepsFailingIsTriedABoundedNumberOfTimesThenPlainHttpCompletes) {
    ASSERT_TRUE(QDir().mkpath(SwarmletFiles::folder()));
    QFile(SwarmletFiles::installedMarker()).open(QIODevice::WriteOnly);
    startClient();
    ASSERT_TRUE(ProfileIni::writeString(SwarmletFiles::clientIni(), QStringLiteral("Client"), QStringLiteral("StartError"), QStringLiteral("5")));
    PackedDownload d(true);
    ASSERT_NE(d.download, nullptr);
    ASSERT_TRUE(d.completes()) << std::hex << d.download->getStatus();
    EXPECT_FALSE(d.download->getRequest()->getUseSwarmlet());
    EXPECT_EQ(lines(SwarmletFiles::sessionsLog(), QStringLiteral("start http")), PeerSession::kMaxTries);
    EXPECT_EQ(lines(SwarmletFiles::servedLog(), QStringLiteral("lzma2")), 0);
}

TEST_F(SwarmletTest, ClientThatGoesAwayMidDownloadLeavesTheRestToTheDirectUrl) {
    ASSERT_TRUE(QDir().mkpath(SwarmletFiles::folder()));
    QFile(SwarmletFiles::installedMarker()).open(QIODevice::WriteOnly);
    startClient();
    // A slow package server, so that the client is gone before the second
    // block is asked of it.
    PackedDownload d(true, true, 100);
    ASSERT_NE(d.download, nullptr);
    const bool done = d.completes([this] {
        for (int i = 0; i < 6000 && lines(SwarmletFiles::servedLog(), QStringLiteral("/q_001_002.tar.lzma2")) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        client.kill();
        client.waitForFinished(30000);
    });
    ASSERT_TRUE(done) << std::hex << d.download->getStatus();
    EXPECT_FALSE(d.download->getRequest()->getUseSwarmlet());
    EXPECT_EQ(lines(SwarmletFiles::servedLog(), QStringLiteral("/q_002_002.tar.lzma2")), 0);
}
