/*
 * Follows QuillaryService from construction through start and stop to destruction, and checks the
 * order in which components come and go, the two modes, and how stored settings shape a start. The
 * constructor takes the mode from the command line, while the components exist only after start.
 * Command line, logging and environment belong to the whole process, so they and the stored
 * settings are prepared before a service is made or started. What cannot be asked of the service
 * is read from its log file.
 */
#include "QuillaryService.h"
#include "QuillaryServiceTask.h"

#include "CommandLine.h"
#include "IPCManager.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "SdsManager.h"
#include "SettingManager.h"
#include "sessions/SessionTable.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <memory>

namespace {

// The data path ends with a slash, so adding "/Log" gives two in a row; cleanPath reduces
// "/data//Log" to "/data/Log", the form the logging path is compared with.
QString serviceLogFolder() { return QDir::cleanPath(MvQuillarySvcUtil::getDataPath() + QStringLiteral("/Log")); }

// Stores settings before the service starts, as an earlier run left them.
void presetSettings(const QMap<QString, QString>& values) {
    // Gone when the function returns, so it is closed before the service under test opens its own
    // settings.
    SettingManager settings(false, nullptr);
    for (auto it = values.cbegin(); it != values.cend(); ++it) settings.setValue(it.key(), it.value());
}

// Every line occurs in text, each after the one before.
void expectInOrder(const QString& text, const QStringList& lines) {
    // -1 makes the first search begin at position 0.
    qsizetype last = -1;
    for (const QString& line : lines) {
        const qsizetype at = text.indexOf(line, last + 1);
        EXPECT_GT(at, last) << "missing or out of order: " << line.toStdString();
        // After a miss the old position stays. One missing line is then reported once, and the
        // lines after it are still checked from the last match.
        if (at > last) last = at;
    }
}

class QuillaryServiceLifecycleTest : public ::testing::Test {
protected:
    // Does not start a service, because many tests must store settings or change the command line
    // first.
    void SetUp() override { CommandLine::instance()->setCommandline({QStringLiteral("MvQuillarySvc")}); }
};

}  // namespace

TEST_F(QuillaryServiceLifecycleTest, StartsAndDeletesTheComponentsInOrder) {
    // Written before start, so that the level is already there when the service sets up its log.
    ASSERT_TRUE(TestEnv::writeFile(serviceLogFolder() + "/LogLevel.ini", "[default]\nLevel=Trace\n"));
    auto service = std::make_unique<QuillaryService>();
    service->start();
    EXPECT_EQ(Logging::instance().getLoggingFilePath(), serviceLogFolder() + "/MvQuillarySvc_tests.log");
    ASSERT_NE(service->ipcManager(), nullptr);
    ASSERT_NE(service->settingManager(), nullptr);
    ASSERT_NE(service->sessionManager(), nullptr);
    ASSERT_NE(service->sdsManager(), nullptr);
    QString unused, version, sdsId;
    EXPECT_TRUE(service->sdsManager()->getSdsId(unused, version, sdsId));
    // LevelDB keeps a file named CURRENT in each database folder, so it shows that the store was
    // really created on disk.
    EXPECT_TRUE(QFileInfo(MvQuillarySvcUtil::getDataPath() + "SecureDataStorage.sds/CURRENT").isFile());
    ASSERT_NE(service->cuRequest(), nullptr);
    // The task factory makes the server tasks by name, and nothing for other names.
    for (const char* name : {"AppCastRequest", "QuillaryServiceClientState"}) {
        // The caller owns the task that createTask returns.
        std::unique_ptr<QuillaryServiceTask> task(service->createTask("SKERROW:CORP-jdoe", name));
        ASSERT_NE(task, nullptr) << name;
        EXPECT_EQ(task->name(), name);
        EXPECT_EQ(task->clientId(), "SKERROW:CORP-jdoe");
    }
    EXPECT_EQ(service->createTask("SKERROW:CORP-jdoe", "NoSuchTask"), nullptr);
    service->stop();
    // Destroyed before the log is read, as the lines about deleting are written by the destructor.
    service.reset();
    const QString log = QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()));
    // IPCManager is created first and deleted last. The rest is not simply the reverse order:
    // AnalyticsUtil is made second but deleted first, and SettingManager goes before the document
    // store although it was made before it.
    expectInOrder(log, {"QuillaryService::start: created IPCManager", "QuillaryService::start: created AnalyticsUtil",
                        "QuillaryService::start: created SettingManager", "is starting ====================",
                        "QuillaryService::start: created the document store",
                        "QuillaryService::start: created SessionManager", "QuillaryService::start: created CURequest",
                        "started ====================", "Service Stopped",
                        "QuillaryService::~QuillaryService: deleting AnalyticsUtil",
                        "QuillaryService::~QuillaryService: deleting CURequest",
                        "QuillaryService::~QuillaryService: deleting SessionManager",
                        "QuillaryService::~QuillaryService: deleting SettingManager",
                        "QuillaryService::~QuillaryService: deleting SdsManager",
                        "QuillaryService::~QuillaryService: deleting SdsHandler",
                        "QuillaryService::~QuillaryService: deleting LevelDBController",
                        "QuillaryService::~QuillaryService: deleting IPCManager",
                        "MvQuillaryIPCServer::closing QuillaryServiceRequestManager"});
    EXPECT_TRUE(log.contains("MvQuillaryIPCServer::start: listen to named pipe MvQuillaryProxyEventServer"));
    // stop was called and then the destructor ran; the stop is logged just once.
    EXPECT_EQ(log.count("Service Stopped"), 1);
}

TEST_F(QuillaryServiceLifecycleTest, DestroyingAServiceThatNeverStartedIsSafe) {
    auto service = std::make_unique<QuillaryService>();
    // No component exists yet, so the destructor has to cope with null for each of them.
    EXPECT_EQ(service->ipcManager(), nullptr);
    service.reset();
}

TEST_F(QuillaryServiceLifecycleTest, ModesAndFlags) {
    QuillaryService serviceMode;
    EXPECT_EQ(serviceMode.mode(), 0);
    EXPECT_TRUE(serviceMode.isServiceMode());
    EXPECT_FALSE(serviceMode.isDeploymentMode());
    EXPECT_TRUE(serviceMode.isOnline());
    EXPECT_FALSE(serviceMode.isPreviewMode());
    // Without a transaction manager nothing is ever running.
    EXPECT_TRUE(serviceMode.isIdle());
    EXPECT_FALSE(serviceMode.isBusy());
    // Before start there are no settings for a task to read: no task is made.
    EXPECT_EQ(serviceMode.createTask("SKERROW:CORP-jdoe", "AppCastRequest"), nullptr);
    serviceMode.onNetworkStatusChanged(false);
    EXPECT_FALSE(serviceMode.isOnline());

    // Set before the second service is constructed, since its mode is asked for without a start.
    CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", TestEnv::root() + "/image/setup.ini"});
    QuillaryService deployment;
    EXPECT_EQ(deployment.mode(), 1);
    EXPECT_TRUE(deployment.isDeploymentMode());
    EXPECT_FALSE(deployment.isServiceMode());
    int quits = 0;
    // Sender and lambda are in the same thread, so the signal is delivered at once and quits is up
    // to date when the slot returns.
    QObject::connect(&deployment, &QuillaryService::quit, [&] { ++quits; });
    // In deployment mode the service asks to quit when its client has gone.
    deployment.onClientDisconnected();
    EXPECT_EQ(quits, 1);
}

TEST_F(QuillaryServiceLifecycleTest, DeploymentModeLogsIntoTheLogSwitchFolder) {
    const QString logFolder = TestEnv::root() + "/deploylog";
    // Each switch shows up in a result below: -deployment decides where the settings file lies,
    // -log the log folder, and -pid the end of the request server's name.
    CommandLine::instance()->setCommandline(
        {"MvQuillarySvc", "-deployment", TestEnv::root() + "/image/setup.ini", "-log", logFolder, "-pid", "12"});
    QuillaryService service;
    service.start();
    EXPECT_EQ(Logging::instance().getLoggingFilePath(), logFolder + "/MvQuillarySvc_tests.log");
    // The settings lie in an Updates folder beside the setup.ini named on the command line, not in
    // the data path.
    EXPECT_EQ(service.settingManager()->fileName(), TestEnv::root() + "/image/Updates/MvQuillarySvc.ini");
    // value(1) gives an empty string if there is no second server, so the test fails without
    // crashing.
    EXPECT_EQ(service.ipcManager()->serverNames().value(1), "MvQuillaryRequestServer_12");
    EXPECT_EQ(service.sdsManager(), nullptr) << "no document store in deployment mode";
    EXPECT_FALSE(QFileInfo::exists(MvQuillarySvcUtil::getDataPath() + "SecureDataStorage.sds"));
}

struct LevelCase {
    const char* name;
    const char* stored;  // nullptr: no LoggingLevel key
    LOG_LEVEL level;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
class QuillaryServiceLevelTest : public QuillaryServiceLifecycleTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(QuillaryServiceLevelTest, LoggingLevelSettingSetsTheLevel) {
    // With nullptr nothing is stored, which tests the level used when the key is absent.
    if (GetParam().stored) presetSettings({{"LoggingLevel", GetParam().stored}});
    QuillaryService service;
    service.start();
    EXPECT_EQ(Logging::instance().getLoggingLevel(), GetParam().level);
}

// The number picks the level: "4" gives ERROR and "0" gives TRACE. Text that is not a number ends
// at TRACE as well, like 0, and not at INFO, which applies only without the key.
INSTANTIATE_TEST_SUITE_P(Levels, QuillaryServiceLevelTest,
                         ::testing::Values(LevelCase{"absent", nullptr, INFO}, LevelCase{"error", "4", ERROR},
                                           LevelCase{"trace", "0", TRACE}, LevelCase{"notANumber", "loud", TRACE}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(QuillaryServiceLifecycleTest, LaunchClientTrueInAnyCaseIsConsumed) {
    presetSettings({{"LaunchClient", "TRUE"}});
    QuillaryService service;
    service.start();
    // getValue returns its second argument for a missing key, so "absent" proves that the key was
    // removed and a later start will not find it.
    EXPECT_TRUE(service.settingManager()->getValue("LaunchClient", "absent") == "absent");
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()))
                    .contains("QuillaryService::start LaunchClient is set to true"));
}

TEST_F(QuillaryServiceLifecycleTest, LaunchClientOtherValuesStay) {
    presetSettings({{"LaunchClient", "yes"}});
    QuillaryService service;
    service.start();
    // Only a value of true is consumed; another value is left as it was stored.
    EXPECT_EQ(service.settingManager()->getValue("LaunchClient"), "yes");
}

TEST_F(QuillaryServiceLifecycleTest, UiGoesToSkerrowClientsOfLoggedOnUsersOnly) {
    const QString sessions = TestEnv::root() + "/sessions.json";
    ASSERT_TRUE(TestEnv::writeFile(sessions, R"([{"id": "c1", "user": "jdoe", "uid": 1234, "domain": "CORP",
                                                  "seat": "seat0", "state": "active"}])"));
    // Set before the service starts; the 1 replaces a value the variable may already have.
    setenv(SessionTable::kSessionsFileVariable, sessions.toLocal8Bit().constData(), 1);
    // Each entry but the first fails one condition: the user's case differs from the session's,
    // the application is another one, or the user has no session. PrivacyPolicy is set for all
    // three users, so it cannot be the reason for leaving one out.
    presetSettings({{"INIs/skerrow:CORP-jdoe", "/a.ini"},
                    {"INIs/SKERROW:corp-jdoe", "/b.ini"},
                    {"INIs/OTHER:CORP-jdoe", "/c.ini"},
                    {"INIs/SKERROW:CORP-absent", "/d.ini"},
                    {"PrivacyPolicy/CORP-jdoe", "1"},
                    {"PrivacyPolicy/corp-jdoe", "1"},
                    {"PrivacyPolicy/CORP-absent", "1"}});
    QuillaryService service;
    service.start();
    // The application name matches SKERROW in any case, while the user must match the session's
    // CORP-jdoe exactly. The id is returned in its stored spelling.
    EXPECT_EQ(service.clientsToLaunch(), QStringList{"skerrow:CORP-jdoe"});
}
