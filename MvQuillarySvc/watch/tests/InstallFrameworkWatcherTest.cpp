#include "InstallFrameworkWatcher.h"
#include "TestEnv.h"
#include "WinHelper.h"
#include "mutex/NamedMutex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
// Runs one watcher to its end and returns what it reported and how long it took.
struct WatchRun {
    bool completed = false;
    bool toolDetected = false;
    qint64 ms = 0;
};
WatchRun runWatcher(int timeoutMs = 30000) {
    WatchRun r;
    QElapsedTimer t;
    t.start();
    InstallFrameworkWatcher* w = InstallFrameworkWatcher::getInstance();
    QObject receiver;
    QObject::connect(w, &InstallFrameworkWatcher::completed, &receiver, [&r](bool detected) {
        r.completed = true;
        r.toolDetected = detected;
    });
    w->start();
    while (!r.completed && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    r.ms = t.elapsed();
    // Let finished() reach destroy() so the next run gets a fresh instance.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return r;
}

// A copy of sleep under name, run as a process.
std::unique_ptr<QProcess> startAs(const QString& path, int seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy("/bin/sleep", path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto p = std::make_unique<QProcess>();
    p->start(path, {QString::number(seconds)});
    EXPECT_TRUE(p->waitForStarted());
    return p;
}
}  // namespace

// The watcher looks at every process of the machine, so the cases that run a
// tool (or expect none) are steps of one test: separate tests would run in
// parallel and see each other's tools.
static void nothingRunningCompletesAtOnceWithoutDetection() {
    const WatchRun r = runWatcher();
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.toolDetected);
    EXPECT_FALSE(InstallFrameworkWatcher::isToolDetected());
    EXPECT_LT(r.ms, 5000);
}

TEST(InstallFrameworkWatcher, ProbingNeverCreatesTheInstallationToken) {
    EXPECT_FALSE(InstallFrameworkWatcher::isInstallFrameworkRunning());
    // An installer starting now still gets the token as its creator.
    NamedMutex token;
    ASSERT_EQ(token.create("Global\\_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}", true), NamedMutex::Error::None);
    EXPECT_FALSE(token.alreadyExisted());
    EXPECT_TRUE(InstallFrameworkWatcher::isInstallFrameworkRunning());
}

static void waitsWhileAnotherProcessHoldsTheInstallationToken() {
    // The mutex layer's test helper holds the token in another process until
    // its input ends, three seconds into the watcher's run.
    QProcess holder;
    holder.start(TestEnv::binDir() + "/NamedMutexDriver", {});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("create Global\\_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7} 1 any\n");
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    ASSERT_EQ(holder.readLine().trimmed(), "new");
    ASSERT_TRUE(InstallFrameworkWatcher::isInstallFrameworkRunning());
    QTimer::singleShot(3000, &holder, [&holder] { holder.closeWriteChannel(); });
    const WatchRun r = runWatcher();
    ASSERT_TRUE(r.completed);
    EXPECT_TRUE(r.toolDetected);
    EXPECT_TRUE(InstallFrameworkWatcher::isToolDetected());
    EXPECT_GE(r.ms, 2500);
    holder.waitForFinished();
    const WatchRun again = runWatcher();
    EXPECT_FALSE(again.toolDetected);
    EXPECT_FALSE(InstallFrameworkWatcher::isToolDetected());
}

static void waitsForTheUninstallToolOnlyInTheSharedFolder() {
    EXPECT_TRUE(InstallFrameworkWatcher::isUninstallerPath("/opt/Melverin Shared/bin/unbinder.EXE"));
    EXPECT_FALSE(InstallFrameworkWatcher::isUninstallerPath("/opt/other/Unbinder.exe"));
    EXPECT_FALSE(InstallFrameworkWatcher::isUninstallerPath("/opt/Melverin Shared/Unbinder.exe.bak"));

    auto elsewhere = startAs(TestEnv::root() + "/opt/other/Unbinder.exe", 3);
    const WatchRun ignored = runWatcher();
    EXPECT_FALSE(ignored.toolDetected);

    auto tool = startAs(TestEnv::root() + "/opt/Melverin Shared/Unbinder.exe", 2);
    const WatchRun r = runWatcher();
    ASSERT_TRUE(r.completed);
    EXPECT_TRUE(r.toolDetected);
    EXPECT_GE(r.ms, 1000);
    EXPECT_EQ(tool->state(), QProcess::NotRunning);
    elsewhere->kill();
    elsewhere->waitForFinished();
}

TEST(InstallFrameworkWatcher, WaitsForEachToolInTurnAndReportsWhatItSaw) {
    nothingRunningCompletesAtOnceWithoutDetection();
    waitsWhileAnotherProcessHoldsTheInstallationToken();
    waitsForTheUninstallToolOnlyInTheSharedFolder();
}
