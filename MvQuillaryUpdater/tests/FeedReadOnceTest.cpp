// The feed is read once, right after its download: what the rest of the run
// does (which installer is fetched, which version it must carry) follows
// the downloaded document even when the file is changed afterwards.
#include "UpdaterTestBed.h"

#include "UpdateFeed.h"
#include "UpdaterConfig.h"

using namespace updatertest;

namespace {

class FeedReadOnceTest : public UpdaterBed {};

TEST_F(FeedReadOnceTest, OneReadGivesEveryValueOfTheFeed) {
    const QString path = TestEnv::root() + "/one.xml";
    ASSERT_TRUE(TestEnv::writeFile(path,
                                   "<installerInformation><version>4.1.0.13</version><downloadLocationList>"
                                   "<downloadLocation><url>https://dl.example/a/</url></downloadLocation>"
                                   "</downloadLocationList><platformFileList><w><platform>windows</platform>"
                                   "<filename>Setup.exe</filename></w></platformFileList><downloadOptions>"
                                   "<downloadTime>77</downloadTime></downloadOptions></installerInformation>"));
    const UpdateFeed::Values values = UpdateFeed(path.toStdString()).read();
    EXPECT_EQ(values.serverVersion, "4.1.0.13");
    EXPECT_EQ(values.installerUrl, "https://dl.example/a/Setup.exe");
    EXPECT_EQ(values.installerOptions.lowSpeedLimit, 1024);
    EXPECT_EQ(values.installerOptions.lowSpeedTime, 900);
    EXPECT_EQ(values.installerOptions.timeout, 77);
    const UpdateFeed::Values missing = UpdateFeed((TestEnv::root() + "/missing.xml").toStdString()).read();
    EXPECT_EQ(missing.serverVersion, "");
    EXPECT_EQ(missing.installerUrl, "");
    EXPECT_EQ(missing.installerOptions.timeout, 18000);
}

TEST_F(FeedReadOnceTest, AFeedFileChangedAfterTheDownloadChangesNothingOfTheRun) {
    publishInstaller(vendor);
    startFeedServer();
    publishFeed();
    writeUpdateIni(standardUpdate());
    const UpdaterConfig config((updaterFolder + "/update.ini").toStdString());
    HttpDownloader downloader(config);
    ASSERT_TRUE(downloader.getUpdateXml());
    EXPECT_EQ(downloader.feed().serverVersion, "7.0.7.233");

    // Another feed in the work folder's file: a newer version elsewhere.
    ASSERT_TRUE(TestEnv::writeFile(
        QString::fromStdString(HttpDownloader::feedPath()),
        "<?xml version=\"1.0\"?>\n<installerInformation><version>7.0.7.299</version><downloadLocationList>"
        "<downloadLocation><url>" + baseUrl().toUtf8() + "/elsewhere/</url></downloadLocation></downloadLocationList>"
        "<platformFileList><file><platform>windows</platform><filename>MvQuillary-installer</filename></file>"
        "</platformFileList></installerInformation>\n"));

    // The downloaded feed's installer is fetched and, carrying its version,
    // accepted.
    EXPECT_TRUE(downloader.downloadAndVerifyInstaller(2));
    EXPECT_EQ(timesRequested("/files/MvQuillary-installer"), 1);
    EXPECT_EQ(timesRequested("/elsewhere/MvQuillary-installer"), 0);
    EXPECT_TRUE(downloader.isAcceptableVersion());
    EXPECT_EQ(downloader.feed().serverVersion, "7.0.7.233");
}

}  // namespace
