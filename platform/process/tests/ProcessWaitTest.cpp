#include "process/ProcessWait.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts /bin/sh -c script as a child of the test.
pid_t startShell(const char* script)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

TEST(ProcessWaitTest, ExitStatusesAndSignals)
{
    const struct {
        const char* script;
        int timeoutMs;
        bool signaled;
        int value;
    } cases[] = {
        {"exit 7", -1, false, 7},
        {"exit 0", 60000, false, 0},
        {"sleep 0.2; exit 3", 60000, false, 3},  // ends while the wait sleeps
        {"kill -TERM $$", -1, true, SIGTERM},
        {"kill -KILL $$", 60000, true, SIGKILL},
    };
    for (const auto& c : cases) {
        const pid_t pid = startShell(c.script);
        ASSERT_GT(pid, 0);
        const ProcessWait::Result r = ProcessWait::wait(pid, c.timeoutMs);
        EXPECT_TRUE(r.ended) << c.script;
        EXPECT_FALSE(r.timedOut) << c.script;
        EXPECT_EQ(r.signaled, c.signaled) << c.script;
        EXPECT_EQ(c.signaled ? r.signal : r.exitCode, c.value) << c.script;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped: " << c.script;
    }
}

TEST(ProcessWaitTest, ATimeOutLeavesTheChildRunning)
{
    const pid_t pid = startShell("exec sleep 60");
    ASSERT_GT(pid, 0);
    const ProcessWait::Result r = ProcessWait::wait(pid, 50);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(::kill(pid, 0), 0) << "still there";
    ::kill(pid, SIGKILL);
    const ProcessWait::Result after = ProcessWait::wait(pid);
    EXPECT_TRUE(after.ended);
    EXPECT_EQ(after.signal, SIGKILL);
}

TEST(ProcessWaitTest, ProcessesThatAreNoChildrenFail)
{
    for (int timeout : {-1, 1000}) {
        const ProcessWait::Result parent = ProcessWait::wait(::getppid(), timeout);
        EXPECT_FALSE(parent.ended);
        EXPECT_FALSE(parent.timedOut);
        EXPECT_EQ(parent.error, ECHILD) << timeout;
        EXPECT_EQ(ProcessWait::wait(0, timeout).error, ECHILD);
        EXPECT_EQ(ProcessWait::wait(-5, timeout).error, ECHILD);
    }
    // A child that was reaped already is no child any more.
    const pid_t pid = startShell("exit 0");
    ASSERT_TRUE(ProcessWait::wait(pid).ended);
    EXPECT_EQ(ProcessWait::wait(pid, 1000).error, ECHILD);
}

}  // namespace
