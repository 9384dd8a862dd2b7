// The proxy program run for real with command lines it cannot act on: each
// ends with its exit code and a log line, and nothing crashes.
#include "Logging.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

QString proxy() { return TestEnv::binDir() + "/MvQuillarySvcProxy"; }
QString logFolder() { return TestEnv::root() + "/svclog"; }
QByteArray proxyLog() { return TestEnv::readFile(logFolder() + "/MvQuillarySvcProxy.log"); }
QByteArray defaultLog() { return TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillarySvcProxy.log"); }

QStringList items(const QString& action, const QStringList& rest = {}) {
    return QStringList{"4242", logFolder(), "2", action, "SKERROW:HOST-joe"} + rest;
}

struct BadLine {
    const char* name;
    QStringList items;
    bool inServiceLog;  // else in the user's default log folder
    const char* line;
};
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class ProxyProgramBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ProxyProgramBadLine, EndsWithMinusOneAndALogLine) {
    const TestEnv::ProcessResult r = TestEnv::run(proxy(), GetParam().items, 30000);
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 255) << r.err.constData();  // -1
    const QByteArray log = GetParam().inServiceLog ? proxyLog() : defaultLog();
    EXPECT_TRUE(log.contains(GetParam().line)) << log.constData();
    if (!GetParam().inServiceLog) {
        EXPECT_TRUE(proxyLog().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyProgramBadLine,
    ::testing::Values(
        BadLine{"None", {}, false, "refused its command line: 0 command-line items"},
        BadLine{"Four", items("launchClient").mid(0, 4), false, "refused its command line: 4 command-line items"},
        BadLine{"Seven", items("copy", {"0", "/a"}), false, "refused its command line: 7 command-line items"},
        BadLine{"Eight", items("copy", {"0", "/a", "/b"}), false, "refused its command line: 8 command-line items"},
        BadLine{"RelativeLogFolder", {"1", "log", "2", "launchClient", "A:b"}, false, "the log folder is not an absolute"},
        BadLine{"CapitalL", items("LaunchClient"), true, "MvQuillarySvcProxy: exited with no action"},
        BadLine{"InstallWithFiveItems", items("install"), true, "install needs the install program's file name"},
        BadLine{"CopyWithSixItems", items("copy", {"0"}), true, "copy needs the copy identifier"},
        BadLine{"InstallProgramOutsideItsFolder", items("install", {"../../bin/sh"}), true, "is not a file name"},
        BadLine{"CopyRelativePaths", items("copy", {"0", "a", "b", "CopyToShare"}), true,
                "the copy's source and target must be absolute file paths"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST(ProxyProgram, ALevelThatIsNoNumberIsTraceAndNoted) {
    // Without a service the proxy keeps trying to connect; the run is cut short.
    const TestEnv::ProcessResult r =
        TestEnv::run(proxy(), {"x", logFolder(), "abc", "launchClient", "A:b"}, 1500);
    EXPECT_FALSE(r.finished);
    const QByteArray log = proxyLog();
    EXPECT_TRUE(log.contains("MvQuillarySvcProxy: started - x, " + logFolder().toUtf8() + ", abc, launchClient, A:b"))
        << log.constData();
    EXPECT_TRUE(log.contains("the log level 'abc' is not a level; TRACE is used"));
    EXPECT_TRUE(log.contains("the service's process id 'x' is not a process id"));
}

}  // namespace
