// The command-line downloader against a server on 127.0.0.1 that keeps
// misanswering after a first cut: once the retry schedule ran out the
// download fails with the HTTP stage's own error, which the program prints,
// and the program exits.
#include "RangeHttpServer.h"
#include "SampleTree.h"
#include "XzRaw.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using XzRaw::Bytes;

namespace {

struct Misanswer {
    const char* name;
    RangeHttpServer::Fault fault;
};

RangeHttpServer::Fault cutThen(void (*change)(RangeHttpServer::Fault&)) {
    RangeHttpServer::Fault f;
    f.cutAfter = 300000;
    f.cutTimes = 1;
    change(f);
    return f;
}

const Misanswer kMisanswers[] = {
    {"WholeBodyToARange", cutThen([](RangeHttpServer::Fault& f) { f.ignoreRange = true; })},
    {"WrongContentRange", cutThen([](RangeHttpServer::Fault& f) { f.offsetRange = 1000; })},
    {"GetShorterThanItsHead", cutThen([](RangeHttpServer::Fault& f) {
         f.cutTimes = 0;
         f.getExtra = -5000;
     })},
};

void PrintTo(const Misanswer& m, std::ostream* os) { *os << m.name; }

class FetchorGetServerTest : public ::testing::TestWithParam<Misanswer> {};

}  // namespace

TEST_P(FetchorGetServerTest, KeepsMisansweringFailsWithTheStageErrorAndExits) {
    const std::string dir = SampleTree::tempFolder("fgserver");
    ASSERT_FALSE(dir.empty());
    RangeHttpServer server;
    server.serve("/plain.bin", XzRaw::random(1 << 20, 4));
    server.fault("/plain.bin", GetParam().fault);
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/plain.bin";
    const std::string errors = dir + "/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execl(FETCHOR_GET, FETCHOR_GET, "--state", (dir + "/state").c_str(), url.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 2400 && !exited; ++i) {
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(exited) << "still running after four minutes";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes text = XzRaw::readFile(errors);
    const std::string printed(text.begin(), text.end());
    EXPECT_NE(printed.find("stage error 0x26000100"), std::string::npos) << printed;
    EXPECT_NE(printed.find("status 0x26000100"), std::string::npos) << printed;
    XzRaw::shell("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(Misanswers, FetchorGetServerTest, ::testing::ValuesIn(kMisanswers),
                         [](const ::testing::TestParamInfo<Misanswer>& info) { return std::string(info.param.name); });
