/*
 * Checks the restart request against the private logind, which records calls instead of rebooting,
 * and against a bus address where nothing listens.
 */
#include "power/PowerControl.h"
#include "power/SystemRestart.h"

#include "PrivateLogind.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemRestartTest, TheRestartGoesToLogindWithoutItsInteractiveAuthentication)
{
    PrivateLogind logind;
    ASSERT_TRUE(logind.ready());
    EXPECT_TRUE(SystemRestart::request());
    // The 0 is the interactive flag as received.
    EXPECT_EQ(logind.calls(), QByteArray("Reboot 0\n"));
}

TEST(SystemRestartTest, WithoutABusNothingIsRestarted)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillary-test-bus");
    EXPECT_FALSE(SystemRestart::request());
}

}  // namespace
