#include "process/ProcessList.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The account a process runs as, as the watcher asks it: the caller's own,
// another account's (nobody, when the test may start one), none for a
// process that is gone.
TEST(ProcessListOwner, IsTheAccountTheProcessRunsAs) {
    EXPECT_EQ(ProcessList::ownerOf(::getpid()), static_cast<qint64>(::geteuid()));
    EXPECT_EQ(ProcessList::ownerOf(0), -1);
    EXPECT_EQ(ProcessList::ownerOf(-5), -1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    // The child changes account right after it starts.
    qint64 owner = -1;
    for (int i = 0; i < 200; ++i) {
        owner = ProcessList::ownerOf(child);
        if (owner == (::geteuid() == 0 ? 65534 : static_cast<qint64>(::geteuid()))) break;
        ::usleep(10000);
    }
    EXPECT_EQ(owner, ::geteuid() == 0 ? 65534 : static_cast<qint64>(::geteuid()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcessList::ownerOf(child), -1);
}
