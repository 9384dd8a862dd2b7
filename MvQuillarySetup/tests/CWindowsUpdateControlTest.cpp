/*
 * Drives CWindowsUpdateControl against a simulated service manager whose services live in one JSON
 * file. Each fixture test writes the services with their states and timings, runs Open, Stop,
 * Start or Restore through a FileServiceControlManager, then reads the file back or asks the
 * manager which sleeps it recorded. Destroying a control puts the service back as Open found it,
 * so checks placed after an inner block look at the restored state. The last test asks the
 * systemd-backed manager instead and is skipped where systemd does not run.
 */
#include "wuctl/CWindowsUpdateControl.h"
#include "wuctl/FileServiceControlManager.h"

#include "TestEnv.h"
#include "encoding/Utf16Codec.h"
#include "log/CLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

class CWindowsUpdateControlTest : public ::testing::Test {
protected:
    void SetUp() override { m_file = TestEnv::root() + QLatin1String("/services.json"); }
    // ASSERT_TRUE returns from this helper only: after a failed write the test is marked failed,
    // but its body carries on.
    void write(const QByteArray& json) { ASSERT_TRUE(TestEnv::writeFile(m_file, json)); }
    // Reads from disk on each call, so it sees what the manager has saved. A missing service or
    // field gives 0 through toInt(), so a check against 0 also passes for a counter that was never
    // written.
    QJsonObject service(const char* name)
    {
        return QJsonDocument::fromJson(TestEnv::readFile(m_file)).object().value(QLatin1String(name)).toObject();
    }
    std::shared_ptr<FileServiceControlManager> manager() { return std::make_shared<FileServiceControlManager>(m_file); }
    QString m_file;
};

TEST_F(CWindowsUpdateControlTest, ARunningServiceIsStoppedAndRestoredWithItsDependants)
{
    // States are the Windows codes: 1 stopped, 2 start pending, 4 running.
    write(R"({"wuauserv": {"state": 4, "dependents": ["bits", "idle"], "startMs": 3000, "waitHintMs": 5000},
              "bits": {"state": 4, "stopMs": 2500, "stopWaitHintMs": 1000},
              "idle": {"state": 1}})");
    auto scm = manager();
    {
        // The control lives in this block while scm outlives it, so the sleeps of the restore can
        // still be read afterwards.
        CWindowsUpdateControl control(scm);
        ASSERT_EQ(control.Open(), 1);
        EXPECT_EQ(control.Open(), 0) << "opening again changes nothing";
        EXPECT_EQ(control.wasRunning, 1);
        EXPECT_EQ(control.SetRunning(false), 1);
        EXPECT_EQ(control.dependents, (std::vector<std::string>{"bits"})) << "only active dependants are stopped";
        EXPECT_EQ(service("bits").value("state").toInt(), 1);
        EXPECT_EQ(service("wuauserv").value("state").toInt(), 1);
        // bits needs 2500 ms to stop: after two sleeps of 1000 it is still stopping, after the
        // third it is done. The list is checked before the block ends because the restart adds
        // sleeps of its own.
        const std::vector<uint32_t> sleeps = scm->sleeps();
        EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000, 1000})) << "the dependant's wait hint";
    }
    // Restored at the end: started again (each sleep a tenth of the 5000 ms hint, at least 1000).
    EXPECT_EQ(service("wuauserv").value("state").toInt(), 4);
    EXPECT_EQ(service("bits").value("state").toInt(), 4);
    // idle was already stopped and is not in dependents, so the restore has no reason to start it.
    EXPECT_EQ(service("idle").value("starts").toInt(), 0);
    const std::vector<uint32_t> sleeps = scm->sleeps();
    // Three sleeps belong to the stop, so a fourth shows that the restart waited too.
    ASSERT_GE(sleeps.size(), 4u);
    EXPECT_EQ(sleeps.back(), 1000u);
}

TEST_F(CWindowsUpdateControlTest, AStoppedServiceIsLeftAlone)
{
    // bits runs although wuauserv is stopped: a Stop that went through the dependants before
    // looking at the service's own state would wrongly stop it.
    write(R"({"wuauserv": {"state": 1, "dependents": ["bits"]}, "bits": {"state": 4}})");
    {
        CWindowsUpdateControl control(manager());
        ASSERT_EQ(control.Open(), 1);
        EXPECT_EQ(control.wasRunning, 0);
        EXPECT_EQ(control.Stop(), 1);
        EXPECT_TRUE(control.dependents.empty());
    }
    EXPECT_EQ(service("wuauserv").value("starts").toInt(), 0);
    EXPECT_EQ(service("bits").value("stops").toInt(), 0);
}

TEST_F(CWindowsUpdateControlTest, SlowDependantsStopTheStopAfterThirtySeconds)
{
    // Each dependant alone would stop within thirty seconds, but 20000 + 15000 ms is 35 seconds:
    // the limit is shared by all dependants, not given to each.
    write(R"({"wuauserv": {"state": 4, "dependents": ["first", "second"]},
              "first": {"state": 4, "stopMs": 20000, "stopWaitHintMs": 1000},
              "second": {"state": 4, "stopMs": 15000, "stopWaitHintMs": 1000}})");
    CWindowsUpdateControl control(manager());
    ASSERT_EQ(control.Open(), 1);
    EXPECT_EQ(control.Stop(), 0);
    // Both names are recorded although the stop failed.
    EXPECT_EQ(control.dependents, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(service("wuauserv").value("state").toInt(), 4) << "the service itself keeps running";
}

TEST_F(CWindowsUpdateControlTest, DependantWaitHintsStayWithinTheStopLimit)
{
    // A dependant that never stops, reporting no wait hint or one of 49 days:
    // the stop still gives up after thirty seconds, without a busy loop.
    for (const char* hint : {"0", "4294967295", "1e300", "-5"}) {
        // The hint is pasted in as bare JSON text, so 1e300 and -5 arrive as numbers that do not
        // fit an unsigned 32-bit value.
        write(QByteArray(R"({"wuauserv": {"state": 4, "dependents": ["slow"]},
                             "slow": {"state": 4, "stopMs": 2000000000, "stopWaitHintMs": )") + hint + "}}");
        auto scm = manager();
        CWindowsUpdateControl control(scm);
        ASSERT_EQ(control.Open(), 1);
        EXPECT_EQ(control.Stop(), 0) << hint;
        EXPECT_GE(scm->slept(), 30000u) << hint;
        EXPECT_LE(scm->slept(), 30200u) << hint;
        // The floor of 100 ms is what rules out a busy loop: 30200 ms then allows 302 sleeps at
        // most.
        for (uint32_t s : scm->sleeps()) EXPECT_GE(s, 100u) << hint;
        control.Restore();
    }
}

TEST_F(CWindowsUpdateControlTest, AStartThatKeepsReportingProgressIsWaitedForTwoMinutesAtTheMost)
{
    write(R"({"wuauserv": {"state": 1, "startMs": 2000000000, "waitHintMs": 5000}})");
    auto scm = manager();
    CWindowsUpdateControl control(scm);
    ASSERT_EQ(control.Open(), 1);
    // A result of 1 does not mean running: the wait ran out and the state is still 2. A caller
    // that needs a running service must ask GetState.
    EXPECT_EQ(control.Start(), 1);
    EXPECT_EQ(control.GetState(), 2u) << "still starting";
    EXPECT_GE(scm->slept(), 120000u);
    // A tenth of the 5000 ms hint is 500, raised to 1000, so the wait may overshoot two minutes by
    // one sleep.
    EXPECT_LE(scm->slept(), 121000u);
}

TEST_F(CWindowsUpdateControlTest, LongWaitHintsSleepAtMostTenSeconds)
{
    // A tenth of 200000 ms would be 20000, so the upper bound of 10000 decides each sleep.
    write(R"({"wuauserv": {"state": 1, "startMs": 30000, "waitHintMs": 200000}})");
    auto scm = manager();
    CWindowsUpdateControl control(scm);
    ASSERT_EQ(control.Open(), 1);
    EXPECT_EQ(control.Start(), 1);
    const std::vector<uint32_t> sleeps = scm->sleeps();
    ASSERT_FALSE(sleeps.empty());
    for (uint32_t s : sleeps) EXPECT_EQ(s, 10000u);
    EXPECT_EQ(service("wuauserv").value("state").toInt(), 4);
    control.Restore();  // opened stopped: the service is stopped again
    EXPECT_EQ(service("wuauserv").value("state").toInt(), 1);
}

TEST_F(CWindowsUpdateControlTest, AStartPendingServiceAtExitIsStoppedWhenItWasNotRunning)
{
    write(R"({"wuauserv": {"state": 1, "startMs": 50000, "waitHintMs": 5000, "progress": false}})");
    auto scm = manager();
    {
        CWindowsUpdateControl control(scm);
        ASSERT_EQ(control.Open(), 1);
        EXPECT_EQ(control.Start(), 1) << "no progress within the wait hint counts as started";
        EXPECT_EQ(control.GetState(), 2u);
    }
    // The restore must act on state 2 as well as on 4, or the service would come up after the
    // setup has gone.
    EXPECT_EQ(service("wuauserv").value("state").toInt(), 1);
}

TEST_F(CWindowsUpdateControlTest, FailuresAreLoggedAndTheControllerStaysClosed)
{
    const QString logPath = TestEnv::root() + QLatin1String("/setup.log");
    ASSERT_TRUE(CLog::Instance().OpenWithPath(logPath.toStdWString()));
    // The file has no wuauserv entry, so Open fails with 1060, the Windows code for a service that
    // does not exist. The log must also show 5, access denied, and 6, invalid handle.
    write(R"({"other": {"state": 4}})");
    {
        CWindowsUpdateControl control(manager());
        EXPECT_EQ(control.Open(), 0);
        EXPECT_FALSE(control.isOpen());
        EXPECT_EQ(control.Stop(), 0);
        EXPECT_EQ(control.Start(), 0);
    }
    write(R"({"wuauserv": {"state": 4, "denied": true}})");
    CWindowsUpdateControl denied(manager());
    EXPECT_EQ(denied.Open(), 0);
    CWindowsUpdateControl none(nullptr);
    EXPECT_EQ(none.Open(), 0);
    // The log is one shared instance, so it is closed before its file is read and before later
    // tests run. denied and none are destroyed only after this, too late to add to the text.
    CLog::Instance().Close();
    const QString text = Utf16Codec::decode(TestEnv::readFile(logPath), Utf16Codec::Encoding::Utf16LE).text;
    EXPECT_TRUE(text.contains(QStringLiteral("[Error: 1060]")));
    EXPECT_TRUE(text.contains(QStringLiteral("[Error: 6]")));
    EXPECT_TRUE(text.contains(QStringLiteral("[Error: 5] Access is denied.")));
}

}  // namespace

#include "wuctl/SystemdServiceControlManager.h"

#include <QFileInfo>

namespace {

TEST(SystemdServiceControlManagerTest, AnUnknownUnitIsNoSuchService)
{
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/system"))) GTEST_SKIP() << "systemd does not run on this machine";
    SystemdServiceControlManager scm;
    uint32_t error = 0;
    EXPECT_FALSE(scm.exists("quillary-no-such-unit-4711", error));
    // The same Windows code as for a service missing from the JSON file, so callers can treat both
    // managers alike.
    EXPECT_EQ(error, 1060u);
}

}  // namespace
