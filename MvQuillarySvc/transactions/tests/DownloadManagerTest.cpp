#include "TransactionTestBed.h"

#include "Download.h"
#include "fixtures/TestHttpServer.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The service's download manager with real downloads from a server on
// 127.0.0.1: paths under /fast/ are answered at once, others are held open.
class DownloadManagerTest : public ::testing::Test, public TransactionTestBed {
protected:
    DownloadManagerTest()
        : server([](const TestHttpServer::Request& r, QTcpSocket*) -> QByteArray {
              if (r.target.startsWith("/fast/")) return TestHttpServer::response(200, "OK", "0123456789");
              return QByteArray();
          }),
          tm(nullptr, 0, &ipc, manager.get(), &settings, nullptr) {
        tm.installManager()->setLaunch([](const QString&) {});
        dm()->setConnectivityCheck([this] { return online; });
        dm()->setFreeSpaceCheck([this](const QString& path, std::uint64_t wanted) {
            asked << qMakePair(path, wanted);
            return shortfall;
        });
    }
    DownloadManager* dm() { return tm.downloadManager(); }
    void putDownload(const QString& id, const QString& path) {
        putUpdate(id, 0, {}, {{"files", QVariantList{QVariantMap{{"url", server.url(path)}, {"size", 10}}}}});
    }
    int downloadState(const QString& id) {
        Download* d = dm()->findDownload(id);
        return d ? d->state() : -1;
    }
    QVariantMap install(const QStringList& ids) {
        QVariantMap response;
        tm.process({{"_REQUEST", "INSTALL"}, {"_APPID", "app"}, {"_USERID", "u1"},
                    {"_DATA", QVariantMap{{"Action", "install"}, {"IDList", ids}}}},
                   response);
        return response;
    }

    QVariantMap installFor(const QString& user, const QStringList& ids) {
        QVariantMap response;
        tm.process({{"_REQUEST", "INSTALL"}, {"_APPID", "app"}, {"_USERID", user},
                    {"_DATA", QVariantMap{{"Action", "install"}, {"IDList", ids}}}},
                   response);
        return response;
    }
    // A command run as the account nobody (what that account may plant).
    static bool asNobody(const QStringList& command) {
        const TestEnv::ProcessResult r = TestEnv::run(
            "setpriv", QStringList{"--reuid=" + QString::number(TestEnv::nobodyUid()),
                                   "--regid=" + QString::number(TestEnv::nobodyGid()), "--clear-groups"} + command);
        return r.finished && r.exitCode == 0;
    }
    static uid_t ownerOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-2);
    }
    static QString nobodyKey() { return UserInfo::userKeyOf(TestEnv::nobodyUid()); }
    static QString nobodyClient() { return "app:" + nobodyKey(); }
    // The client of nobody: its INI (nobody's) names location and, with
    // shared, keeps packages in shared storage.
    void registerNobodyClient(const QString& location, bool shared) {
        TestEnv::openRootToOthers();
        const QString ini = TestEnv::root() + "/nobody-ini/client.ini";
        TestEnv::writeFile(ini, QByteArray("[General]\nUseSharedStorage=") + (shared ? "1" : "0") +
                                    "\n[DownloadManager]\nLocation=" + location.toUtf8() + "\n");
        ::chown(QFile::encodeName(ini).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid());
        ::chmod(QFile::encodeName(TestEnv::root() + "/nobody-ini").constData(), 0755);
        ASSERT_TRUE(settings.setClientIniPath(nobodyClient(), ini, TestEnv::nobodyUid()));
        ASSERT_EQ(settings.getDownloadLocation(nobodyClient()), location);
    }
    // A folder of nobody's (mode 0755).
    static QString nobodyFolder(const QString& name) {
        TestEnv::openRootToOthers();
        const QString folder = TestEnv::root() + "/" + name;
        QDir().mkpath(folder);
        ::chown(QFile::encodeName(folder).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid());
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        return folder;
    }

    QList<QVariantMap> posted(const QString& notification) const {
        QList<QVariantMap> out;
        for (const auto& p : ipc.posts)
            if (p.second.value("_NOTIFICATION") == notification) out << p.second;
        return out;
    }

    TestHttpServer server;
    TransactionManager tm;
    bool online = true;
    std::uint64_t shortfall = 0;
    QList<QPair<QString, std::uint64_t>> asked;
};

}  // namespace

TEST_F(DownloadManagerTest, ThreeSlotsTransferAndTheFourthWaitsUntilOneCompletes) {
    putDownload("A", "/fast/A.bin");
    putDownload("B", "/hold/B.bin");
    putDownload("C", "/hold/C.bin");
    putDownload("D", "/hold/D.bin");
    ASSERT_TRUE(manager->loadAssets());
    ASSERT_EQ(install({"A", "B", "C", "D"}).value("Status").toString(), "SUCCESS");
    EXPECT_EQ(downloadState("A"), Download::Transferring);
    EXPECT_EQ(downloadState("D"), Download::Waiting);
    EXPECT_EQ(assetState("D"), 2);
    EXPECT_EQ(dm()->slotsInUse(), 3);
    // The folders were made: <download folder>/<asset id>/.
    EXPECT_TRUE(QFileInfo(KnownFolders::fromWindowsPath("C:/Melverin") + "/B").isDir());

    ASSERT_TRUE(spinUntil([&] { return assetState("A") == 7; }));
    EXPECT_EQ(downloadState("D"), Download::Transferring);
    EXPECT_EQ(dm()->slotsInUse(), 3);
    EXPECT_EQ(TestEnv::readFile(manager->findAsset("A")->downloadedFile()), "0123456789");
}

TEST_F(DownloadManagerTest, AWaitingDownloadReleasesNoSlotAndAPausedOneStaysPausedWhenTheNetworkReturns) {
    putDownload("A", "/hold/A.bin");
    putDownload("B", "/hold/B.bin");
    putDownload("C", "/hold/C.bin");
    putDownload("D", "/hold/D.bin");
    putDownload("E", "/hold/E.bin");
    ASSERT_TRUE(manager->loadAssets());
    install({"A", "B", "C", "D", "E"});
    ASSERT_EQ(downloadState("D"), Download::Waiting);
    dm()->pauseDownloads({"D"});
    EXPECT_EQ(dm()->slotsInUse(), 3);
    EXPECT_EQ(downloadState("E"), Download::Waiting);  // no slot was freed
    dm()->pauseDownloads({"A"});
    EXPECT_EQ(downloadState("E"), Download::Transferring);  // A's slot went to E
    EXPECT_EQ(dm()->slotsInUse(), 3);

    ipc.broadcasts.clear();
    online = false;
    dm()->onTimeout();
    EXPECT_FALSE(tm.isOnline());
    EXPECT_EQ(ipc.broadcasts.last().value("_NOTIFICATION").toString(), "NETWORKSTATUSCHANGED");
    dm()->onTimeout();  // reported once
    EXPECT_EQ(ipc.broadcasts.size(), 1);
    EXPECT_EQ(downloadState("B"), Download::Paused);
    online = true;
    dm()->onTimeout();
    EXPECT_EQ(downloadState("B"), Download::Transferring);
    EXPECT_EQ(downloadState("A"), Download::Paused);  // paused by its transaction
    EXPECT_EQ(downloadState("D"), Download::Paused);
    EXPECT_EQ(dm()->slotsInUse(), 3);
}

TEST_F(DownloadManagerTest, DiskSpaceIsAskedWithItsReserveAndAShortfallRefusesTheDownload) {
    putDownload("A", "/hold/A.bin");
    ASSERT_TRUE(manager->loadAssets());
    shortfall = 5;
    install({"A"});
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first().second, 10 + DownloadManager::kDiskReserve);
    EXPECT_TRUE(asked.first().first.endsWith("/A/A.bin"));
    EXPECT_EQ(dm()->downloadCount(), 0);
    EXPECT_TRUE(tm.transactions().isEmpty());  // cancelled and dropped
    ASSERT_FALSE(posted("DOWNLOADERROR").isEmpty());
    EXPECT_EQ(posted("DOWNLOADERROR").first().value("ErrorCode").toInt(), 0x70000001);
    // A size of 0 still needs the reserve; no transaction: -1.
    shortfall = 0;
    EXPECT_EQ(dm()->createDownload("app:u1", server.url("/x.bin"), "nobody-holds-it", 0), DownloadManager::kNoTransaction);
}

TEST_F(DownloadManagerTest, TargetPathsStayInsideTheDownloadFolder) {
    struct Case {
        const char* asset;
        const char* url;
        const char* expected;
    } cases[] = {
        {"A", "http://h/p/setup.exe", "/dl/A/setup.exe"},
        {"A", "http://h/p/..", ""},
        {"..", "http://h/p/setup.exe", ""},
        {"A/B", "http://h/p/setup.exe", ""},
        {"A", "http://h/p/", ""},
        {"A", "http://h/p/a\\..\\..\\x", ""},
        // Names are checked as they decode.
        {"A", "http://h/p/%2E%2E", ""},
        {"A", "http://h/p/%2e", ""},
        {"A", "http://h/p/a%5C..", ""},
        {"A", "http://h/p/a%00b", ""},
        {"A", "http://h/p/my%20setup.exe?x=1", "/dl/A/my setup.exe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadManager::targetPath("/dl", c.asset, c.url), QString(c.expected)) << c.asset << " " << c.url;
    EXPECT_EQ(DownloadManager::targetPath("", "A", "http://h/a.exe"), QString());
}

TEST_F(DownloadManagerTest, ALinkPlantedForTheAssetFolderIsNotGivenToTheClientsUser) {
    const QString location = nobodyFolder("nobody-shared");
    registerNobodyClient(location, true);
    const QString secret = TestEnv::root() + "/root-only-secret";
    ASSERT_TRUE(TestEnv::writeFile(secret, "root's"));
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    ASSERT_TRUE(asNobody({"ln", "-s", secret, location + "/A"}));
    putDownload("A", "/hold/A.bin");
    ASSERT_TRUE(manager->loadAssets());
    installFor(nobodyKey(), {"A"});
    EXPECT_EQ(ownerOf(secret), 0u);
    EXPECT_EQ(dm()->findDownload("A"), nullptr);
    EXPECT_EQ(TestEnv::readFile(secret), "root's");
}

TEST_F(DownloadManagerTest, AFolderTheServiceMakesForSharedStorageBecomesTheUsers) {
    const QString location = nobodyFolder("nobody-shared-made");
    registerNobodyClient(location, true);
    putDownload("A", "/fast/A.bin");
    ASSERT_TRUE(manager->loadAssets());
    installFor(nobodyKey(), {"A"});
    EXPECT_NE(dm()->findDownload("A"), nullptr);
    EXPECT_EQ(ownerOf(location + "/A"), TestEnv::nobodyUid());
}

TEST_F(DownloadManagerTest, ALocationTheClientMayNotWriteIsNeitherMadeNorWritten) {
    const QString closed = TestEnv::root() + "/root-only-place";
    QDir().mkpath(closed);
    ::chmod(QFile::encodeName(closed).constData(), 0755);
    struct Case {
        const char* name;
        QString location;
    } cases[] = {
        {"missing below a root folder", closed + "/dl"},
        {"an existing root folder", closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registerNobodyClient(c.location, false);
        putDownload("A", "/fast/A.bin");
        ASSERT_TRUE(manager->loadAssets());
        installFor(nobodyKey(), {"A"});
        EXPECT_EQ(dm()->findDownload("A"), nullptr);
        EXPECT_FALSE(QFileInfo::exists(closed + "/dl"));
        EXPECT_FALSE(QFileInfo::exists(closed + "/A"));
    }
}

TEST_F(DownloadManagerTest, ADanglingLinkPlantedAsThePartialFileCreatesNothing) {
    const QString location = nobodyFolder("nobody-dangling");
    registerNobodyClient(location, true);
    const QString victim = TestEnv::root() + "/etc/nologin";
    QDir().mkpath(TestEnv::root() + "/etc");
    ASSERT_TRUE(asNobody({"mkdir", "-m", "0755", location + "/A"}));
    ASSERT_TRUE(asNobody({"ln", "-s", victim, location + "/A/A.bin.partial"}));
    putDownload("A", "/hold/A.bin");
    ASSERT_TRUE(manager->loadAssets());
    installFor(nobodyKey(), {"A"});
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(victim));
    const Download* d = dm()->findDownload("A");
    EXPECT_TRUE(d == nullptr || d->state() == Download::FileError);
}

TEST_F(DownloadManagerTest, AnAssetFolderSwappedForALinkWhilePausedIsNotWrittenThrough) {
    const QString location = nobodyFolder("nobody-swap");
    registerNobodyClient(location, false);
    const QString elsewhere = TestEnv::root() + "/root-elsewhere";
    QDir().mkpath(elsewhere);
    putDownload("A", "/hold/A.bin");
    ASSERT_TRUE(manager->loadAssets());
    installFor(nobodyKey(), {"A"});
    ASSERT_NE(dm()->findDownload("A"), nullptr);
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(location + "/A/A.bin.partial"); }));
    dm()->pauseDownloads({"A"});
    ASSERT_TRUE(spinUntil([&] { return downloadState("A") == Download::Paused; }));
    ASSERT_TRUE(asNobody({"mv", location + "/A", location + "/A.old"}));
    ASSERT_TRUE(asNobody({"ln", "-s", elsewhere, location + "/A"}));
    // The partial file is opened again at the start, in the folder opened
    // at first, whatever its name names now.
    dm()->startDownloads({"A"});
    EXPECT_EQ(downloadState("A"), Download::Transferring);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/A.bin.partial"));
    EXPECT_TRUE(QFileInfo::exists(location + "/A.old/A.bin.partial"));
}

TEST_F(DownloadManagerTest, ALocationThatIsALinkCountsAsTheFolderItNamesForTheClient) {
    const QString own = nobodyFolder("nobody-real-dl");
    const QString links = nobodyFolder("nobody-links");
    ASSERT_TRUE(asNobody({"ln", "-s", own, links + "/dl"}));
    putDownload("A", "/hold/A.bin");
    ASSERT_TRUE(manager->loadAssets());

    registerNobodyClient(links + "/dl", false);
    installFor(nobodyKey(), {"A"});
    EXPECT_NE(dm()->findDownload("A"), nullptr);
    EXPECT_TRUE(QFileInfo(own + "/A").isDir());
}

TEST_F(DownloadManagerTest, ALocationLinkedToAFolderTheClientMayNotWriteIsRefused) {
    const QString closed = TestEnv::root() + "/root-only-linked";
    QDir().mkpath(closed);
    ::chmod(QFile::encodeName(closed).constData(), 0755);
    const QString links = nobodyFolder("nobody-links-closed");
    ASSERT_TRUE(asNobody({"ln", "-s", closed, links + "/dl"}));
    registerNobodyClient(links + "/dl", false);
    putDownload("A", "/fast/A.bin");
    ASSERT_TRUE(manager->loadAssets());
    installFor(nobodyKey(), {"A"});
    EXPECT_EQ(dm()->findDownload("A"), nullptr);
    EXPECT_FALSE(QFileInfo::exists(closed + "/A"));
}
