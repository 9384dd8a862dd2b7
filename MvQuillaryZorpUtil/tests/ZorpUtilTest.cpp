// ZorpUtil in a real process: the driver program is copied into a program
// folder of the test root, beside "Zel/zelconfig.xml", and runs the calls
// given to it; the test reads what the analytics stand-in recorded and the
// call log "Setup_Zorp.log".
#include "TestEnv.h"
#include "encoding/Utf16Codec.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

class ZorpUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = TestEnv::root() + "/app";
        record = TestEnv::root() + "/record.jsonl";
        ASSERT_TRUE(QDir().mkpath(app + "/Zel"));
        ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/ZorpDriver", app + "/ZorpDriver"));
        QFile::setPermissions(app + "/ZorpDriver", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void writeConfig(const QString& extra = QString()) {
        ASSERT_TRUE(TestEnv::writeFile(app + "/Zel/zelconfig.xml",
                                       ("<TallyxConfig><Record>" + record + "</Record><UserId>U-42</UserId>" + extra +
                                        "</TallyxConfig>").toUtf8()));
    }

    // Runs the calls in one driver process; returns one result a call.
    QStringList run(const QStringList& calls) {
        const TestEnv::ProcessResult r = TestEnv::run(app + "/ZorpDriver", {}, 60000, (calls.join("\n") + "\n").toUtf8());
        EXPECT_TRUE(r.finished && r.exitCode == 0) << r.err.toStdString();
        QStringList results = QString::fromUtf8(r.out).split("\n", Qt::SkipEmptyParts);
        EXPECT_EQ(results.size(), calls.size());
        return results;
    }

    // What the stand-in recorded, one line a hand-over:
    // "<call> <waypoint> [<state> <name>=<value> ...] ...".
    QStringList recorded() const {
        QStringList lines;
        for (const QByteArray& line : TestEnv::readFile(record).split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QJsonObject waypoint = o["waypoint"].toObject();
            QString text = o["call"].toString() + " " + waypoint["name"].toString();
            for (const QJsonValue& s : waypoint["states"].toArray()) {
                text += " [" + s["name"].toString();
                for (const QJsonValue& a : s["attributes"].toArray())
                    text += " " + a["name"].toString() + "=" + a["value"].toString();
                text += "]";
            }
            lines << text;
        }
        return lines;
    }

    QString logPath() const { return KnownFolders::userTempFolder() + "/Setup_Zorp.log"; }

    // The call log's lines without their time stamps, after checking its form.
    QStringList logged() const {
        const QByteArray bytes = TestEnv::readFile(logPath());
        EXPECT_FALSE(bytes.startsWith("\xFF\xFE")) << "no byte-order mark";
        const QString text = Utf16Codec::decode(bytes, Utf16Codec::Encoding::Utf16LE).text;
        EXPECT_TRUE(text.endsWith("\r\n"));
        static const QRegularExpression stamp(R"(^([1-9]|1[0-2])/([1-9]|[12]\d|3[01])/\d{4}; ([1-9]?\d):([1-5]?\d):([1-5]?\d); )");
        QStringList lines;
        for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = stamp.match(line);
            EXPECT_TRUE(m.hasMatch()) << line.toStdString();
            lines << line.mid(m.capturedLength());
        }
        return lines;
    }

    QString app, record;
};

TEST_F(ZorpUtilTest, FullSessionIsRecordedAndLogged) {
    writeConfig();
    const QStringList results = run({"InitML|1", "wpSetupPhase|0|1", "DownloadBegin|http://x/p.7z",
                                     "DownloadError|https://bob:pw@x/p.7z?sig=s3cret#f|denied|2147942405", "AddAttributeToSetup|a.lang|en",
                                     "AddFeature|Suite|f1|3", "AddFeature|SUITE|f2|2", "AddNRData|Suite|k|v",
                                     "InstallBegin|Suite", "wpSetupPhase|3|1", "ShutdownML"});
    EXPECT_EQ(results, QStringList({"true", "-", "-", "-", "true", "true", "true", "true", "-", "-", "true"}));
    EXPECT_EQ(recorded(), QStringList({
        "Initialize COMMON.STARTUP",
        "WaypointReached wp.setup.initialization.begin",
        "WaypointReached wp.download [s.download.begin a.download.url=http://x/p.7z a.state.name=s.download.begin]",
        "WaypointReached wp.download [s.download.error a.state.name=s.download.error "
        "a.download.url=https://bob:pw@x/p.7z?sig=s3cret#f a.download.errmsg=denied a.download.errcode=-2147024891]",
        "WaypointReached wp.product [s.install.begin a.state.name=s.install.begin a.product.name=Suite]",
        "WaypointReached wp.setup [s.setup a.setup=0 a.lang=en]",
        "WaypointReached wp.product [s.productlist a.product.name=suite k=v] "
        "[s.product.feature a.product.featurename=f1 a.product.featureaction=3] "
        "[s.product.feature a.product.featurename=f2 a.product.featureaction=2]",
        "Uninitialize COMMON.SHUTDOWN"}));
    EXPECT_EQ(logged(), QStringList({"InitML;", "SETUP;a.setup;0;", "DownloadBegin;http://x/p.7z;",
                                     "DownloadError;https://x/p.7z?***;denied;", "SETUP;a.lang;en;", "PRODUCTNRDATA;Suite;k;v;",
                                     "InstallBegin;Suite;", "ShutdownML;", "CommitSetupWaypoint;", "CommitProducts();"}));
}

// The call log is the user's only: a private folder, a file of mode 0600,
// never written through a link someone placed there.
TEST_F(ZorpUtilTest, CallLogIsPrivateAndNotOpenedThroughALink) {
    writeConfig();
    run({"InitML|1", "ShutdownML"});
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(logPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(KnownFolders::userTempFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const QString target = TestEnv::root() + "/target";
    ASSERT_TRUE(TestEnv::writeFile(target, "keep"));
    QFile::remove(logPath());
    ASSERT_TRUE(QFile::link(target, logPath()));
    run({"InitML|1", "DownloadBegin|u", "ShutdownML"});
    EXPECT_EQ(TestEnv::readFile(target), QByteArray("keep"));
}

TEST_F(ZorpUtilTest, EveryEventHasItsWaypointStateAndAttributes) {
    writeConfig();
    run({"InitML|0", "wpSetupPhase|1|0", "wpSetupPhase|2|1", "wpDownloadSP", "wpWarning|low disk",
         "DownloadPause|u", "DownloadResume|u", "DownloadEnd|u", "DownloadCancel|u", "DownloadFailEvent|u|gone|4294967295",
         "InstallEnd|P", "InstallCancel|P", "InstallError|P|failed"});
    EXPECT_EQ(recorded().mid(1), QStringList({
        "WaypointReached wp.setup.configuration.end",
        "WaypointReached wp.setup.installation.begin",
        "WaypointReached wp.downloadsp",
        "WaypointReached wp.warning [s.warning a.warning.message=low disk]",
        "WaypointReached wp.download [s.download.pause a.state.name=s.download.pause a.download.url=u]",
        "WaypointReached wp.download [s.download.resume a.state.name=s.download.resume a.download.url=u]",
        "WaypointReached wp.download [s.download.end a.state.name=s.download.end a.download.url=u]",
        "WaypointReached wp.download [s.download.cancel a.state.name=s.download.cancel a.download.url=u]",
        "WaypointReached wp.download [s.download.error a.state.name=s.download.error a.download.url=u "
        "a.download.errmsg=gone a.download.eventid=-1]",
        "WaypointReached wp.product [s.install.end a.state.name=s.install.end a.product.name=P]",
        "WaypointReached wp.product [s.install.cancel a.state.name=s.install.cancel a.product.name=P]",
        "WaypointReached wp.product [s.install.error a.state.name=s.install.error a.product.name=P a.install.errmsg=failed]"}));
    run({"InitML|0", "AddConfiguredProperty|P|dir|/opt", "AddContent|P|help|/h", "AddCustom|P|c|1", "AddLang|P|de|1",
         "AddNRDataInt|P|n|-7", "ShutdownML"});
    EXPECT_EQ(recorded().at(recorded().size() - 2),
              "WaypointReached wp.product [s.productlist a.product.name=p n=-7] "
              "[s.product.configured a.product.configured.name=dir a.product.configured.value=/opt] "
              "[s.product.content a.product.contentname=help a.product.contentpath=/h] "
              "[s.product.other a.product.other.name=c a.product.other.value=1] "
              "[s.product.language a.product.language=de a.product.islanguagedownloaded=1]");
    EXPECT_FALSE(QFile::exists(logPath())) << "the log flag was off";
}

TEST_F(ZorpUtilTest, NothingIsRecordedBeforeAStart) {
    writeConfig();
    EXPECT_EQ(run({"AddFeature|P|f|1", "DownloadBegin|u", "AddAttributeToSetup|a|b", "ShutdownML"}),
              QStringList({"false", "-", "false", "true"}));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(ZorpUtilTest, FailedStartLeavesTheRecorderOff) {
    // No configuration file beside the program.
    EXPECT_EQ(run({"InitML|1", "DownloadBegin|u", "AddNRData|P|k|v", "ShutdownML"}),
              QStringList({"false", "-", "false", "true"}));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(logged(), QStringList({"InitML;", "Fail to initialize Tallyx;"}));
}

TEST_F(ZorpUtilTest, FailedCreationDropsOnlyThatRecord) {
    writeConfig("<FailCreate>s.download.error</FailCreate><FailCreate>a.product.featurename</FailCreate>");
    EXPECT_EQ(run({"InitML|0", "DownloadError|u|m|5", "DownloadEnd|u", "AddFeature|P|f|1", "AddLang|P|en|0", "ShutdownML"}),
              QStringList({"true", "-", "-", "false", "true", "true"}));
    const QStringList lines = recorded();
    EXPECT_EQ(lines.filter("s.download.error").size(), 0);
    EXPECT_EQ(lines.filter("s.download.end").size(), 1);
    EXPECT_EQ(lines.filter("s.product.feature").size(), 0);
    EXPECT_EQ(lines.filter("s.product.language").size(), 1);
}

TEST_F(ZorpUtilTest, CrashReachesTheCrashWaypointThenShutsDown) {
    writeConfig();
    run({"InitML|1", "AddFeature|P|f|1", "OnCrash", "DownloadBegin|u"});
    const QStringList lines = recorded();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], "OnCrash COMMON.CRASH");
    EXPECT_TRUE(lines[2].startsWith("WaypointReached wp.setup "));
    EXPECT_TRUE(lines[3].startsWith("WaypointReached wp.product "));
    EXPECT_EQ(lines[4], "Uninitialize COMMON.SHUTDOWN");
    EXPECT_EQ(logged().mid(1), QStringList({"SETUP;a.setup;0;", "OnCrash;", "ShutdownML;", "CommitSetupWaypoint;",
                                            "CommitProducts();"}));
}

TEST_F(ZorpUtilTest, UserIdStartsTheRecorderWhenNeeded) {
    writeConfig();
    EXPECT_EQ(run({"GetTallyxUserId", "DownloadBegin|u"}), QStringList({"U-42", "-"}));
    EXPECT_EQ(recorded().size(), 2);
    EXPECT_FALSE(QFile::exists(logPath()));
}

}  // namespace
