#include "TransactionTestBed.h"

#include "Download.h"
#include "fixtures/TestHttpServer.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadManager::targetPath("/dl", c.asset, c.url), QString(c.expected)) << c.asset << " " << c.url;
    EXPECT_EQ(DownloadManager::targetPath("", "A", "http://h/a.exe"), QString());
}
