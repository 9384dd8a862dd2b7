// The whole self-update: the real service with its self-update task on a
// temporary root with 7.0.7.232 installed, the real updater it copies and
// starts, the HTTPS feed offering 7.0.7.233 and the installer stand-in
// carrying that build. The service hands over, the updater downloads and
// checks the installer, waits for the service to let go (its first check
// comes 60 s after the updater started), runs the installer, which stops the
// service, replaces the program folder, writes the new version and starts
// the new service.
#include "../UpdaterTestBed.h"

#include <QLocalSocket>
#include <QSettings>

#include <signal.h>

using namespace updatertest;

namespace {

class SelfUpdateEndToEndTest : public UpdaterBed {
protected:
    // The suite's files in folder, with "update.ini" of version and the feed.
    void stageBuild(const QString& folder, const QString& version) {
        QDir().mkpath(folder);
        for (const QString& name : {"MvQuillarySvc", "MvQuillarySvc.p7s", "MvQuillaryUpdater", "MvQuillaryUpdater.p7s"}) {
            QFile::remove(folder + "/" + name);
            ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/" + name, folder + "/" + name)) << name.toStdString();
        }
        ::chmod(QFile::encodeName(folder + "/MvQuillarySvc").constData(), 0755);
        ::chmod(QFile::encodeName(folder + "/MvQuillaryUpdater").constData(), 0755);
        TestEnv::writeFile(folder + "/update.ini", "[Update]\nversion=" + version.toUtf8() + "\ncheck_for_updates=1\nurl=" +
                                                       baseUrl().toUtf8() + "/update.xml\n");
        TestEnv::writeFile(folder + "/build.txt", "build " + version.toUtf8() + "\n");
    }

    static bool listening() {
        QLocalSocket probe;
        probe.connectToServer(KnownFolders::runFolder() + "/QuillaryServiceRequestManager");
        const bool ok = probe.waitForConnected(500);
        probe.abort();
        return ok;
    }

    static qint64 reportedNewService() {
        for (const QString& line : installerReport().split('\n'))
            if (line.startsWith("started service pid=")) return line.mid(20).toLongLong();
        return 0;
    }
};

TEST_F(SelfUpdateEndToEndTest, TheServiceHandsOverAndTheNewerBuildReplacesItAndRunsAgain) {
    startFeedServer();
    // The service checks the updater's signature (the build's own) and the
    // updater the installer's (the test signer's).
    writeSuiteConfig(TestEnv::readFile(TestEnv::binDir() + "/../devcert/ca.cert.pem") + TestEnv::readFile(signingCa.certPath),
                     "ConnectivityCheckUrl=" + baseUrl().toUtf8() + "/\nConnectTimeoutMs=5000\n");
    stageBuild(programFolder, "7.0.7.232");
    const QString newBuild = TestEnv::root() + "/newbuild";
    stageBuild(newBuild, "7.0.7.233");
    publishInstaller(vendor, "7.0.7.233", newBuild);
    publishFeed();
    // Self-update on, its first run a second after it is scheduled.
    {
        QSettings serviceSettings(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini",
                                  QSettings::IniFormat);
        serviceSettings.setValue("AutoSelfUpdate", "true");
        serviceSettings.setValue("SelfUpdateRunDelay", 1000);
    }
    const QString sessions = TestEnv::root() + "/sessions.json";
    TestEnv::writeFile(sessions, "{\"sessions\": []}");

    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLARY_SESSIONS_FILE", sessions);
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(programFolder + "/MvQuillarySvc", {});
    ASSERT_TRUE(service.waitForStarted(10000));
    const qint64 oldPid = service.processId();

    // Hand-over, download, 60 s of waiting for the service's check, install.
    const bool replaced = waitUntil(
        [&] {
            service.waitForFinished(0);
            return reportedNewService() != 0;
        },
        200000);
    service.waitForFinished(10000);
    EXPECT_TRUE(replaced) << installerReport().toStdString() << workLog().constData();
    EXPECT_EQ(service.state(), QProcess::NotRunning) << "the installer stops the old service";

    const qint64 newPid = reportedNewService();
    EXPECT_EQ(installedVersion(), "7.0.7.233");
    EXPECT_EQ(TestEnv::readFile(programFolder + "/build.txt"), "new build 7.0.7.233\n");
    EXPECT_EQ(QSettings(programFolder + "/update.ini", QSettings::IniFormat).value("Update/version").toString(),
              "7.0.7.233");
    EXPECT_TRUE(installerReport().contains(QStringLiteral("stopping service pid=%1").arg(oldPid)));
    const QByteArray log = workLog();
    EXPECT_TRUE(log.contains("Wait finished. Service is idle now.")) << log.constData();
    // The service runs again, from the replaced program folder.
    EXPECT_TRUE(waitUntil([] { return listening(); }, 60000));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(newPid)), programFolder + "/MvQuillarySvc");

    if (newPid > 0) {
        ::kill(static_cast<pid_t>(newPid), SIGTERM);
        waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(newPid)); }, 60000);
    }
}

}  // namespace
