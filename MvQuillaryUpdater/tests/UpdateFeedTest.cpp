/*
 * Writes small XML feeds to disk and checks what UpdateFeed reads back: the version, the installer
 * address built from a location and a file name, and the download options with their defaults. The
 * cases go from a complete feed, through feeds with parts missing or no XML at all, to a file over
 * the size bound. An unreadable feed gives empty texts and the caller's defaults, not an error.
 * Since feedFile reuses one path, each UpdateFeed must be built before the next feed is written.
 */
#include "UpdateFeed.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

// Each call replaces the same "update.xml", so a path returned earlier leads to the newest text.
std::string feedFile(const QByteArray& xml) {
    const QString path = TestEnv::root() + "/update.xml";
    TestEnv::writeFile(path, xml);
    return path.toStdString();
}

// The Windows entries fail or match in turn: w1 has a capital letter, w2 has no file name, w3
// fits, and w4 fits too but comes later. The "&amp;" in w3 must come out as a plain "&" in the
// address.
const QByteArray kFeed =
    "<?xml version=\"1.0\"?>\n<installerInformation>\n <version>4.1.0.13</version>\n"
    " <downloadLocationList>\n  <downloadLocation><url>https://dl.example/a/</url></downloadLocation>\n"
    "  <downloadLocation><url>https://second.example/</url></downloadLocation>\n </downloadLocationList>\n"
    " <platformFileList>\n  <mac><platform>mac</platform><filename>m.dmg</filename></mac>\n"
    "  <w1><platform>Windows</platform><filename>capital.exe</filename></w1>\n"
    "  <w2><platform>windows</platform></w2>\n"
    "  <w3><platform>windows</platform><filename>Setup &amp; Go.exe</filename></w3>\n"
    "  <w4><platform>windows</platform><filename>later.exe</filename></w4>\n </platformFileList>\n"
    " <downloadOptions><downloadLowSpeedLimit>10</downloadLowSpeedLimit><downloadLowSpeedTime></downloadLowSpeedTime>"
    "</downloadOptions>\n</installerInformation>\n";

TEST(UpdateFeedTest, ReadsVersionInstallerAddressAndOptions) {
    const UpdateFeed feed(feedFile(kFeed));
    EXPECT_EQ(feed.getServerVersion(), "4.1.0.13");
    // The first location, the first exact "windows" entry with a file name.
    EXPECT_EQ(feed.getInstallerUrl(), "https://dl.example/a/Setup & Go.exe");
    const TransferOptions options = feed.installerTransferOptions();
    EXPECT_EQ(options.lowSpeedLimit, 10);
    EXPECT_EQ(options.lowSpeedTime, 900);  // present but empty: the default
    EXPECT_EQ(options.timeout, 18000);     // missing: the default
}

TEST(UpdateFeedTest, MissingPartsGiveEmptyTextsAndDefaults) {
    struct Case {
        QByteArray xml;
        const char* version;
        const char* url;
    };
    const Case cases[] = {
        {"<otherRoot><version>1.2.3.4</version></otherRoot>", "", ""},
        {"not xml at all", "", ""},
        {"<installerInformation><version/></installerInformation>", "", ""},
        {"<installerInformation><version>1.0.0.1</version><downloadLocationList><downloadLocation><url>https://x/"
         "</url></downloadLocation></downloadLocationList></installerInformation>",
         "1.0.0.1", ""},
        {"<installerInformation><downloadLocationList><downloadLocation><url>https://x</url></downloadLocation>"
         "</downloadLocationList><platformFileList><e><platform>windows</platform><filename>f</filename></e>"
         "</platformFileList></installerInformation>",
         "", "https://xf"},
        {"<installerInformation><downloadLocationList><downloadLocation><url>https://x/</url></downloadLocation>"
         "</downloadLocationList><platformFileList><e><platform>linux</platform><filename>f</filename></e>"
         "</platformFileList></installerInformation>",
         "", "https://x/"},
    };
    for (const Case& c : cases) {
        const UpdateFeed feed(feedFile(c.xml));
        EXPECT_EQ(feed.getServerVersion(), c.version) << c.xml.constData();
        EXPECT_EQ(feed.getInstallerUrl(), c.url) << c.xml.constData();
        // No case has download options, so the default passed in comes back unchanged, even for
        // the wrong root or for text that is not XML.
        EXPECT_EQ(feed.getDownloadOption("downloadTime", "18000"), "18000");
    }
    EXPECT_EQ(UpdateFeed(TestEnv::root().toStdString() + "/missing.xml").getServerVersion(), "");
}

TEST(UpdateFeedTest, AFeedLargerThanItsBoundReadsAsMissing) {
    const QByteArray xml = "<installerInformation><version>7.0.7.233</version></installerInformation>";
    // Blanks after the root element are legal XML, so the padding changes the file's size but not
    // what it says.
    const std::string path = feedFile(xml + QByteArray(100, ' '));
    const long long size = xml.size() + 100;
    EXPECT_EQ(UpdateFeed(path, size).getServerVersion(), "7.0.7.233");
    // The bound is inclusive, and one byte less refuses the whole file. Cutting off the last blank
    // would still leave a complete document with its version, so the empty text shows that the
    // feed is not merely shortened.
    EXPECT_EQ(UpdateFeed(path, size - 1).getServerVersion(), "");
    EXPECT_EQ(UpdateFeed(path, size - 1).getDownloadOption("downloadTime", "18000"), "18000");
    // Not a plain file: nothing is read.
    EXPECT_EQ(UpdateFeed(TestEnv::root().toStdString(), 1 << 20).getServerVersion(), "");
}

}  // namespace
