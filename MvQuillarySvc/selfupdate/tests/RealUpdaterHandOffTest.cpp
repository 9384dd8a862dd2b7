// The service's self-update task with the real updater: the copy the task
// makes, the update.ini it writes (with the users' protected proxy
// credentials) and the two mutexes, as the updater reads and uses them.
#include "RealUpdaterBed.h"

#include "WinHelper.h"

#include <functional>

using namespace selfupdatetest;

namespace {

const QString kDownloadComplete = QuillaryServiceSelfUpdate::DownloadCompleteMutexName;

bool mutexExists(const QString& name) { return WinHelper::OpenMutexHelper(name) != nullptr; }

class RealUpdaterHandOff : public RealUpdaterBed {};

TEST_F(RealUpdaterHandOff, AFeedThatIsNotNewerEndsTheUpdaterWithZeroAndGivesBackTheMutex) {
    startFeed();
    publish("7.0.7.232");
    installRealUpdater();
    makeManager();
    QuillaryServiceSelfUpdate* task = runNow();
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !task->isRunning(); }, 60000)) << log().constData();
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdate::updaterProcessFinished: exitCode:0; exitStatus:0")) << log().constData();
    EXPECT_FALSE(task->holdsServiceIdleMutex());
    EXPECT_TRUE(updaterLog().contains("Server version is Not higher than installed version, return now"));
}

TEST_F(RealUpdaterHandOff, WithAutoSelfUpdateTheFirstCheckLetsTheUpdaterInstallTheNewerBuild) {
    settings->setAutoSelfUpdate(true);
    startFeed();
    publish("7.0.7.233");
    installRealUpdater();
    makeManager();
    QuillaryServiceSelfUpdate* task = runNow();
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(waitUntil([&] { return mutexExists(kDownloadComplete); }, 60000)) << updaterLog().constData();
    ASSERT_TRUE(waitForUpdaterLine("Wating for service to become idle."));
    EXPECT_EQ(installedVersion(), "7.0.7.232");

    invoke(task, "updating");  // the check the task makes 60 s after the start
    EXPECT_EQ(settings->getValue("LaunchClient"), "false");
    ASSERT_TRUE(waitUntil([&] { return logged("QuillaryServiceSelfUpdate::updaterProcessFinished: exitCode:0"); }, 60000))
        << updaterLog().constData();
    EXPECT_EQ(installedVersion(), "7.0.7.233");
    EXPECT_TRUE(updaterLog().contains("Wait finished. Service is idle now."));
}

TEST_F(RealUpdaterHandOff, TheServiceLogsTheUpdatersExitCodeOfEachRefusal) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int exitCode;
    };
    const Case cases[] = {
        {"an installer served with an error status",
         [this] {
             publish("7.0.7.233");
             answerInstallerWith("404 Not Found");
         },
         3},
        {"an installer of another signer", [this] { publish("7.0.7.233", "other"); }, 3},
        {"a feed that is not HTTPS",
         [this] {
             publish("7.0.7.233");
             TestEnv::writeFile(m_programFolder + "/update.ini",
                                "[Update]\ncheck_for_updates=1\nurl=http://127.0.0.1:" +
                                    QByteArray::number(m_feedPort) + "/update.xml\n");
         },
         1},
    };
    startFeed();
    for (const Case& c : cases) {
        installRealUpdater();
        c.arrange();
        makeManager();
        QuillaryServiceSelfUpdate* task = runNow();
        ASSERT_NE(task, nullptr) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !task->isRunning(); }, 60000)) << c.name;
        EXPECT_TRUE(logged(QStringLiteral("QuillaryServiceSelfUpdate::updaterProcessFinished: exitCode:%1; exitStatus:0")
                               .arg(c.exitCode)
                               .toUtf8()))
            << c.name << "\n" << updaterLog().constData();
        EXPECT_FALSE(mutexExists(QuillaryServiceSelfUpdate::ServiceIdleMutexName)) << c.name;
        EXPECT_EQ(installedVersion(), "7.0.7.232") << c.name;
        QFile::remove(m_feedRoot + "/files/MvQuillary-installer.status");
        manager.reset();
    }
}

TEST_F(RealUpdaterHandOff, AServiceThatStopsWhileTheUpdaterWaitsLeavesNothingInstalled) {
    startFeed();
    publish("7.0.7.233");
    installRealUpdater();
    makeManager();
    ASSERT_NE(runNow(), nullptr);
    ASSERT_TRUE(waitForUpdaterLine("Wating for service to become idle.")) << updaterLog().constData();
    manager.reset();  // the service stops: the service-idle mutex is closed unreleased
    ASSERT_TRUE(waitForUpdaterLine("Wait failed on service mutex, or QMX has died.")) << updaterLog().constData();
    EXPECT_EQ(installedVersion(), "7.0.7.232");
}

TEST_F(RealUpdaterHandOff, TheUsersProxyCredentialsTheServiceWritesOpenInTheUpdater) {
    startFeed("proxy-jdoe", "pw-of-jdoe");
    publish("7.0.7.232");
    installRealUpdater();
    logOn({"jdoe"});
    registerClient("SKERROW", "jdoe", 3, "127.0.0.1", m_proxyPort, "proxy-jdoe", "pw-of-jdoe");
    setenv("https_proxy", "http://127.0.0.1:9", 1);  // a system proxy that fails: the users' proxies are used
    makeManager();
    QuillaryServiceSelfUpdate* task = runNow();
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !task->isRunning(); }, 60000));
    unsetenv("https_proxy");
    const QByteArray updater = updaterLog();
    EXPECT_TRUE(updater.contains("Using User Proxy settings.")) << updater.constData();
    EXPECT_TRUE(updater.contains("Proxy-Authorization: <masked>")) << updater.constData();
    EXPECT_TRUE(updater.contains("Successfully downloaded update.xml")) << updater.constData();
    EXPECT_FALSE(updater.contains("pw-of-jdoe"));
    EXPECT_FALSE(updater.contains("proxy-jdoe"));
    EXPECT_TRUE(logged("QuillaryServiceSelfUpdate::updaterProcessFinished: exitCode:0; exitStatus:0"));
}

}  // namespace
