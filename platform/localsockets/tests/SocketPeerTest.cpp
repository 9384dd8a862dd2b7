#include "localsockets/SocketPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

// A peer that hangs up is seen without reading: by its closing, or by its
// shutting down its sending side; a peer that is only quiet is not.
TEST(SocketPeer, SeesAPeerThatHungUpWithoutReading) {
    struct Case {
        const char* name;
        int how;  // -1: stays, -2: closes, else shutdown(how)
        bool hungUp;
    } cases[] = {{"quiet", -1, false}, {"closed", -2, true}, {"sendingShutDown", SHUT_WR, true},
                 {"bothShutDown", SHUT_RDWR, true}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Unread bytes from the peer do not hide its hanging up.
        ASSERT_EQ(::write(fds[1], "{}", 2), 2);
        if (c.how == -2) ::close(fds[1]);
        else if (c.how >= 0) ::shutdown(fds[1], c.how);
        EXPECT_EQ(SocketPeer::hasHungUp(fds[0]), c.hungUp) << c.name;
        ::close(fds[0]);
        if (c.how != -2) ::close(fds[1]);
    }
    EXPECT_FALSE(SocketPeer::hasHungUp(-1));
}
