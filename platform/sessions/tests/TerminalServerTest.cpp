#include "sessions/SessionTable.h"
#include "sessions/TerminalServer.h"

#include "TestEnv.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace {

TEST(TerminalServerTest, RemoteLoginsAndSeveralSeatsMakeATerminalServer)
{
    const QString path = TestEnv::root() + QLatin1String("/terminal-sessions.json");
    const struct {
        const char* sessions;
        bool expected;
    } cases[] = {
        {R"([])", false},
        {R"([{"user":"root","seat":"seat0","type":"x11"}])", false},
        {R"([{"user":"root","seat":"seat0"},{"user":"nobody","tty":"pts/0","remote":true}])", true},
        {R"([{"user":"root","seat":"seat0"},{"user":"nobody","seat":"seat1"}])", true},
        {R"([{"user":"root","seat":"seat0"},{"user":"nobody","seat":"seat0","state":"online"}])", false},
        // Ended sessions and sessions that are no user's do not count.
        {R"([{"user":"nobody","tty":"pts/1","remote":true,"state":"closing"}])", false},
        {R"([{"user":"root","class":"greeter","seat":"seat1"},{"user":"root","seat":"seat0"}])", false},
        {R"([{"user":"nobody","class":"background","remote":true}])", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(TestEnv::writeFile(path, c.sessions));
        setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
        EXPECT_EQ(TerminalServer::isTerminalServer(), c.expected) << c.sessions;
    }
    setenv(SessionTable::kSessionsFileVariable, "/nonexistent/sessions.json", 1);
    EXPECT_FALSE(TerminalServer::isTerminalServer()) << "no session table";
    unsetenv(SessionTable::kSessionsFileVariable);
}

}  // namespace
