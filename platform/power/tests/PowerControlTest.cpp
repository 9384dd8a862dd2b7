#include "power/PowerControl.h"

#include "TestEnv.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PowerControlTest, RootMayShutDownAnotherAccountOnlyWhenLogindSaysSo)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
    EXPECT_TRUE(PowerControl::mayShutDown());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(TestEnv::nobodyGid()) != 0 || ::setuid(TestEnv::nobodyUid()) != 0) _exit(3);
        _exit(PowerControl::mayShutDown() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become nobody";
    if (!QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")))
        EXPECT_EQ(WEXITSTATUS(status), 0) << "without a system bus nobody may not shut down";
    else if (WEXITSTATUS(status) == 1)
        GTEST_SKIP() << "logind lets nobody power off this machine";
}

}  // namespace

#include "power/tests/PrivateLogind.h"

namespace {

// Reboot asks CanReboot and calls Reboot (not interactive) only on "yes";
// every other answer, and a bus without logind, leaves the machine running.
TEST(PowerControlTest, RebootCallsLogindOnlyWhenItSaysYes)
{
    struct Case {
        const char* answer;
        bool rebooted;
    };
    for (const Case& c : {Case{"yes", true}, Case{"challenge", false}, Case{"no", false}, Case{"na", false}}) {
        SCOPED_TRACE(c.answer);
        PrivateLogind logind(c.answer);
        ASSERT_TRUE(logind.ok());
        EXPECT_EQ(PowerControl::reboot(), c.rebooted);
        EXPECT_EQ(logind.calls(), QByteArray(c.rebooted ? "Reboot 0\n" : ""));
    }
}

TEST(PowerControlTest, RebootWithoutLogindFails)
{
    const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateLogind::deadAddress().constData(), 1);
    EXPECT_FALSE(PowerControl::reboot());
    // Left at the dead address unless another was set: no later test may reach the real bus.
    if (!previous.isEmpty()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.constData(), 1);
}

}  // namespace
