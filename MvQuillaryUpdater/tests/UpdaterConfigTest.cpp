/*
 * Writes an "update.ini" for most tests, builds an UpdaterConfig on it and checks the values it
 * settles on: feed address, transfer options, timeouts, size bounds and proxy entries. The file
 * must be written before the UpdaterConfig that is to read it is built. Missing or unusable values
 * mostly fall back to defaults, but a missing file and a file with gaps are treated differently.
 * Credentials are made with ProtectedString and must open again through UpdaterConfig. The last
 * test covers the two log files instead.
 */
#include "UpdaterConfig.h"

#include "HttpDownloader.h"
#include "ProtectedString.h"
#include "SuiteConfig.h"
#include "UpdaterLog.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <climits>
#include <tuple>

namespace {

std::string iniPath() { return (TestEnv::root() + "/updater/update.ini").toStdString(); }

void writeIni(const QByteArray& text) { TestEnv::writeFile(QString::fromStdString(iniPath()), text); }

// Needs a test root without "update.ini". Only then are the check switched on and the built-in
// address used; once the file exists, a missing switch means off and a missing url means no
// address.
TEST(UpdaterConfigTest, WithoutTheFileTheBuiltInHttpsFeedAndDefaultsApply) {
    const UpdaterConfig config(iniPath());
    EXPECT_TRUE(config.isCheckForUpdatesEnabled());
    EXPECT_EQ(config.getFeedUrl(), UpdaterConfig::BuiltInFeedUrl);
    EXPECT_TRUE(HttpDownloader::isHttps(config.getFeedUrl()));
    EXPECT_NE(config.getFeedUrl().find("/utility/skerrow/update.xml"), std::string::npos);
    const TransferOptions options = config.feedTransferOptions();
    EXPECT_EQ(options.lowSpeedLimit, 1024);
    EXPECT_EQ(options.lowSpeedTime, 900);
    EXPECT_EQ(options.timeout, 18000);
    EXPECT_TRUE(config.readProxyList().empty());
    EXPECT_EQ(config.serviceIdleTimeoutSeconds(), 86400);
    EXPECT_EQ(config.installerTimeoutSeconds(), 7200);
}

TEST(UpdaterConfigTest, TheCheckRunsOnlyWhenSwitchedOnExactly) {
    // The switch is compared as a whole text: "1 x" is off, although its leading number is 1.
    for (const auto& [line, on] : std::vector<std::pair<QByteArray, bool>>{
             {"", false}, {"check_for_updates=1\n", true}, {"check_for_updates=1 x\n", false},
             {"check_for_updates=true\n", false}, {"check_for_updates=0\n", false}}) {
        writeIni("[Update]\n" + line);
        EXPECT_EQ(UpdaterConfig(iniPath()).isCheckForUpdatesEnabled(), on) << line.constData();
    }
    // Numbers, unlike the switch, are read from their leading digits, so "12abc" gives 12. A
    // negative download_time is passed on as it is, while an idle timeout of 0 gives way to 86400
    // seconds.
    writeIni("[Update]\ncheck_for_updates=1\nlow_speed_limit=12abc\ndownload_time=-5\nservice_idle_timeout=0\n"
             "installer_timeout=60\n");
    const UpdaterConfig config(iniPath());
    EXPECT_EQ(config.getFeedUrl(), "");  // a file without url: no address
    EXPECT_EQ(config.feedTransferOptions().lowSpeedLimit, 12);
    EXPECT_EQ(config.feedTransferOptions().lowSpeedTime, 900);
    EXPECT_EQ(config.feedTransferOptions().timeout, -5);
    EXPECT_EQ(config.serviceIdleTimeoutSeconds(), 86400);  // never unbounded, never zero
    EXPECT_EQ(config.installerTimeoutSeconds(), 60);
}

TEST(UpdaterConfigTest, DownloadsAreAlwaysBounded) {
    // Zero, negative and non-numeric sizes fall back to 1048576 bytes (1024 * 1024) for the feed
    // and 1073741824 (1024 times that) for the installer. A number too large for the type does not
    // fall back: it is capped at LONG_MAX.
    for (const auto& [lines, feed, installer] : std::vector<std::tuple<QByteArray, long long, long long>>{
             {"", 1048576, 1073741824},
             {"max_feed_size=4096\nmax_installer_size=50000000\n", 4096, 50000000},
             {"max_feed_size=0\nmax_installer_size=-1\n", 1048576, 1073741824},
             {"max_feed_size=x\nmax_installer_size=99999999999999999999\n", 1048576, LONG_MAX}}) {
        writeIni("[Update]\ncheck_for_updates=1\n" + lines);
        const UpdaterConfig config(iniPath());
        EXPECT_EQ(config.maxFeedBytes(), feed) << lines.constData();
        EXPECT_EQ(config.maxInstallerBytes(), installer) << lines.constData();
        // The transfer must carry the same limit, or the download itself would not be held to it.
        EXPECT_EQ(config.feedTransferOptions().maxBytes, feed);
    }
}

TEST(UpdaterConfigTest, ProxyEntriesEndAtTheFirstGapAndOpenTheServicesProtectedStrings) {
    const QString user = ProtectedString::protect("bob");
    // "=" and ";" have a meaning in ini files, so this password also shows that the protected form
    // carries them through unharmed.
    const QString password = ProtectedString::protect("pa=ss;word");
    // As the service writes them (QSettings quotes values with "=").
    writeIni("[Update]\ncheck_for_updates=1\n[Proxy]\nUser1=host-bob\nUser1.ProxyType=3\nUser1.ProxyHostname=proxy\n"
             "User1.ProxyPortnumber=3128\nUser1.ProxyUsername=\"" + user.toUtf8() + "\"\nUser1.ProxyPassword=" +
             password.toUtf8() + "\nUser3=host-carol\nUser3.ProxyType=0\n");
    const std::vector<ProxyEntry> entries = UpdaterConfig(iniPath()).readProxyList();
    // User2 is absent, so reading stops after User1 and User3 is not reached. The assertion ends
    // the test here because entries[0] must exist below.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, "3");
    EXPECT_EQ(entries[0].hostName, "proxy");
    EXPECT_EQ(entries[0].port, "3128");
    EXPECT_EQ(entries[0].userName, "bob");
    EXPECT_EQ(entries[0].password, "pa=ss;word");
}

TEST(UpdaterConfigTest, CredentialsThatDoNotOpenAreEmpty) {
    // Made before the suite file sets ProtectionEntropy, so this blob belongs to the earlier
    // setting and must not open under the new one.
    const QString other = ProtectedString::protect("secret");
    TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nProtectionEntropy=another value\n");
    EXPECT_EQ(UpdaterConfig::unprotect(other.toStdString()), "");
    EXPECT_EQ(UpdaterConfig::unprotect("not base64 !"), "");
    EXPECT_EQ(UpdaterConfig::unprotect(""), "");
    // With the setting the blob was made under, it opens again.
    const QString mine = ProtectedString::protect("secret");
    EXPECT_EQ(UpdaterConfig::unprotect(mine.toStdString()), "secret");
}

TEST(UpdaterLogTest, LinesCarryTheTimeStampAndTheErrorMark) {
    logError("Cannot get installed version.");
    // writeLine adds the time stamp but no line end, so the stamp of "next" follows directly on
    // the same line; logError and logLine end theirs with "\r\n".
    UpdaterLog::instance().writeLine("no line end");
    logLine("next");
    const QString text = QString::fromUtf8(TestEnv::readFile(QString::fromStdString(UpdaterLog::workLogPath())));
    const QRegularExpression format(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\[ERROR\\] Cannot get installed version\\.\r\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  no line end\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  next\r\n$");
    EXPECT_TRUE(format.match(text).hasMatch()) << text.toStdString();
    // Each line goes to both logs, and their bytes must be identical.
    EXPECT_EQ(TestEnv::readFile(QString::fromStdString(UpdaterLog::publicLogPath())), text.toUtf8());
}

}  // namespace
