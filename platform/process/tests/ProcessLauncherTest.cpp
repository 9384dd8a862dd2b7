#include "process/ProcessLauncher.h"
#include "process/ResultChannel.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// A folder every account can write, inside this test's root (whose parents
// are opened for traversal so another account reaches it).
QString sharedFolder() {
    const QString root = TestEnv::root();
    chmod(QFileInfo(root).absolutePath().toLocal8Bit().constData(), 0711);
    chmod(root.toLocal8Bit().constData(), 0711);
    const QString folder = root + QStringLiteral("/shared");
    QDir().mkpath(folder);
    chmod(folder.toLocal8Bit().constData(), 0777);
    return folder;
}

QMap<QString, QString> readReport(const QString& path) {
    QMap<QString, QString> report;
    for (const QByteArray& line : TestEnv::readFile(path).split('\n')) {
        const qsizetype eq = line.indexOf('=', line.startsWith("env:") ? 4 : 0);
        if (eq > 0) report.insert(QString::fromLocal8Bit(line.left(eq)), QString::fromLocal8Bit(line.mid(eq + 1)));
    }
    return report;
}

QString probe() { return TestEnv::binDir() + QStringLiteral("/process_probe"); }

ProgramFile openProgram(const QString& path) {
    ProgramFile file;
    int error = 0;
    EXPECT_TRUE(file.open(path, error)) << path.toStdString() << " errno " << error;
    return file;
}

}  // namespace

TEST(ProcessLauncherTest, PassesArgumentsVerbatimWithoutShell) {
    const QString report = TestEnv::root() + QStringLiteral("/report.txt");
    const QStringList args{report, QStringLiteral("7"), QStringLiteral("two words"), QStringLiteral("\"quoted\""),
                           QStringLiteral("$(touch pwned);|&"), QString()};
    ProgramFile file = openProgram(probe());
    const ProcessLauncher::Result result = ProcessLauncher::run(file, args, nullptr);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exitCode, 7);
    const auto seen = readReport(report);
    EXPECT_EQ(seen.value("argc"), "7");
    EXPECT_EQ(seen.value("argv0"), probe());
    for (int i = 0; i < args.size(); ++i) EXPECT_EQ(seen.value(QStringLiteral("argv%1").arg(i + 1)), args.at(i));
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/pwned"));
    // Only the standard streams cross over; standard input is /dev/null.
    EXPECT_EQ(seen.value("fds"), "");
    EXPECT_EQ(seen.value("stdin"), "/dev/null");
}

TEST(ProcessLauncherTest, WithoutAccountRunsAsCallerWithCallerEnvironment) {
    const QString report = TestEnv::root() + QStringLiteral("/report.txt");
    ProgramFile file = openProgram(probe());
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "0"}, nullptr);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    const auto seen = readReport(report);
    EXPECT_EQ(seen.value("uid").toUInt(), geteuid());
    EXPECT_EQ(seen.value("env:QUILLARY_ROOT"), qEnvironmentVariable("QUILLARY_ROOT"));
}

TEST(ProcessLauncherTest, AsRootRunsWithTheAccountsIdsGroupsAndEnvironment) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    UserAccount nobody;
    int error = 0;
    uid_t nobodyUid = 65534;
    ASSERT_TRUE(UserAccount::lookup(nobodyUid, nobody, error)) << error;
    const QString report = sharedFolder() + QStringLiteral("/report.txt");
    ProgramFile file = openProgram(probe());
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "3"}, &nobody);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, 3);
    const auto seen = readReport(report);
    EXPECT_EQ(seen.value("uid").toUInt(), nobody.uid);
    EXPECT_EQ(seen.value("gid").toUInt(), nobody.gid);
    EXPECT_EQ(seen.value("groups"), QString::number(nobody.gid));  // not root's groups
    EXPECT_EQ(seen.value("env:HOME"), nobody.home);
    EXPECT_EQ(seen.value("env:USER"), nobody.name);
    EXPECT_EQ(seen.value("env:LOGNAME"), nobody.name);
    EXPECT_EQ(seen.value("env:XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(nobody.uid));
    EXPECT_TRUE(seen.contains("env:PATH"));
    EXPECT_FALSE(seen.contains("env:QUILLARY_ROOT"));  // nothing of the caller's environment
    EXPECT_FALSE(seen.contains("env:TMPDIR"));
}

TEST(ProcessLauncherTest, SignalDeathIsReportedApartFromAnExit) {
    ProgramFile file = openProgram(probe());
    const QString report = TestEnv::root() + QStringLiteral("/report.txt");
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "signal:15"}, nullptr);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGTERM);
}

TEST(ProcessLauncherTest, AFileThatCannotBeExecutedIsNotStarted) {
    const QString data = TestEnv::root() + QStringLiteral("/data.bin");
    ASSERT_TRUE(TestEnv::writeFile(data, "not a program"));
    chmod(data.toLocal8Bit().constData(), 0644);
    ProgramFile file = openProgram(data);
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {}, nullptr);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, EACCES);
    EXPECT_EQ(ProcessLauncher::run(ProgramFile(), {}, nullptr).error, EBADF);
}

TEST(ProcessLauncherTest, RunsTheOpenedFileEvenAfterItsPathWasReplaced) {
    const QString program = TestEnv::root() + QStringLiteral("/prog");
    ASSERT_TRUE(QFile::copy(probe(), program));
    chmod(program.toLocal8Bit().constData(), 0755);
    ProgramFile file = openProgram(program);
    // Another file takes the path after it was opened.
    ASSERT_TRUE(QFile::remove(program));
    ASSERT_TRUE(TestEnv::writeFile(program, "#!/bin/sh\nexit 99\n"));
    chmod(program.toLocal8Bit().constData(), 0755);
    const QString report = TestEnv::root() + QStringLiteral("/report.txt");
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "42"}, nullptr);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 42);
    EXPECT_TRUE(QFile::exists(report));
}

TEST(ProcessLauncherTest, TheSessionsValuesReplaceTheAccountsOwn) {
    UserAccount account;
    int error = 0;
    ASSERT_TRUE(UserAccount::lookup(geteuid(), account, error)) << error;
    account.sessionEnvironment = {"DISPLAY=:5", "XDG_RUNTIME_DIR=/run/user/session", "WAYLAND_DISPLAY=wayland-1"};
    const QByteArrayList env = account.environment();
    EXPECT_TRUE(env.contains("DISPLAY=:5"));
    EXPECT_TRUE(env.contains("WAYLAND_DISPLAY=wayland-1"));
    EXPECT_TRUE(env.contains("XDG_RUNTIME_DIR=/run/user/session"));
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const QByteArray& entry) { return entry.startsWith("XDG_RUNTIME_DIR="); }),
              1);  // each name once

    // The started program sees them, also when it runs as the caller.
    const QString report = sharedFolder() + QStringLiteral("/session-report.txt");
    ProgramFile file = openProgram(probe());
    setenv("DISPLAY", ":77", 1);
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "0"}, &account);
    unsetenv("DISPLAY");
    ASSERT_TRUE(result.started) << result.error;
    const auto seen = readReport(report);
    EXPECT_EQ(seen.value("env:DISPLAY"), ":5");
    EXPECT_EQ(seen.value("env:WAYLAND_DISPLAY"), "wayland-1");
}

TEST(ProcessLauncherTest, OutputCanBeTakenAndARunCanBeTimedOut) {
    const int output = ::memfd_create("launcher-test", MFD_CLOEXEC);
    ASSERT_GE(output, 0);
    ProcessLauncher::Options options;
    options.standardOutput = output;
    ProgramFile echo = openProgram(QStringLiteral("/bin/echo"));
    const ProcessLauncher::Result printed = ProcessLauncher::run(echo, {"ok", "a;b"}, nullptr, options);
    ASSERT_TRUE(printed.started) << printed.error;
    EXPECT_FALSE(printed.timedOut);
    char buffer[64] = {};
    ASSERT_EQ(::pread(output, buffer, sizeof(buffer) - 1, 0), 7);
    EXPECT_STREQ(buffer, "ok a;b\n");
    ::close(output);

    ProcessLauncher::Options quick;
    quick.timeoutMs = 200;
    ProgramFile sleeper = openProgram(QStringLiteral("/bin/sleep"));
    QElapsedTimer timer;
    timer.start();
    const ProcessLauncher::Result slow = ProcessLauncher::run(sleeper, {"30"}, nullptr, quick);
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_TRUE(slow.started);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_TRUE(slow.signaled);
    EXPECT_EQ(slow.signal, SIGKILL);
}

namespace {

ProcessLauncher::Result runForResult(const QString& mode, bool fullResult = true) {
    ProgramFile file = openProgram(probe());
    ProcessLauncher::Options options;
    options.fullResult = fullResult;
    return ProcessLauncher::run(file, {TestEnv::root() + QStringLiteral("/report.txt"), mode}, nullptr, options);
}

}  // namespace

struct FullResultCase {
    const char* name;
    const char* mode;
    int exitStatus;
    uint32_t fullExitCode;
};
void PrintTo(const FullResultCase& c, std::ostream* os) { *os << c.name; }

class ProcessLauncherFullResult : public ::testing::TestWithParam<FullResultCase> {};

TEST_P(ProcessLauncherFullResult, TakesTheReportedResultOnlyWhenItMatchesTheStatus) {
    const ProcessLauncher::Result result = runForResult(QString::fromLatin1(GetParam().mode));
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, GetParam().exitStatus);
    EXPECT_EQ(result.fullExitCode, GetParam().fullExitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessLauncherFullResult,
    ::testing::Values(FullResultCase{"FatalInstallError", "result:1603", 1603 & 0xFF, 1603},
                      FullResultCase{"RestartRequired", "result:3010", 3010 & 0xFF, 3010},
                      FullResultCase{"MinusOne", "result:-1", 255, 0xFFFFFFFFu},
                      FullResultCase{"Zero", "result:0", 0, 0},
                      FullResultCase{"StatusDisagrees", "result:1603:9", 9, 9},
                      FullResultCase{"NothingReported", "7", 7, 7}),
    [](const ::testing::TestParamInfo<FullResultCase>& info) { return std::string(info.param.name); });

TEST(ProcessLauncherTest, AResultChannelIsPassedOnlyWhenAskedForAndNeverInherited) {
    const QString report = TestEnv::root() + QStringLiteral("/report.txt");
    // A channel variable of the caller (as a started program itself may hold) stays behind.
    qputenv(ResultChannel::kVariable, "5");
    ProcessLauncher::Result result = runForResult(QStringLiteral("0"), false);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(readReport(report).contains(QStringLiteral("env:") + ResultChannel::kVariable));
    EXPECT_EQ(readReport(report).value("fds"), "");

    result = runForResult(QStringLiteral("7"));
    ASSERT_TRUE(result.started);
    const auto seen = readReport(report);
    const QString fd = seen.value(QStringLiteral("env:") + ResultChannel::kVariable);
    EXPECT_FALSE(fd.isEmpty());
    EXPECT_NE(fd, "5");
    EXPECT_EQ(seen.value("fds"), fd);  // the channel is the only descriptor that crosses
    // A program that adopts its channel takes the variable out of its environment.
    result = runForResult(QStringLiteral("result:3010"));
    EXPECT_FALSE(readReport(report).contains(QStringLiteral("env:") + ResultChannel::kVariable));
    qunsetenv(ResultChannel::kVariable);
}

TEST(ProcessLauncherTest, ADescendantHoldingTheChannelDoesNotHoldUpTheResult) {
    QElapsedTimer timer;
    timer.start();
    const ProcessLauncher::Result result = runForResult(QStringLiteral("result:1641:hold"));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.fullExitCode, 1641u);
    EXPECT_LT(timer.elapsed(), 4000);
}

TEST(ProcessLauncherTest, WithoutWaitingReturnsOnceTheProgramRunsInItsWorkingFolder) {
    const QString folder = TestEnv::root() + QStringLiteral("/work");
    QDir().mkpath(folder);
    ProgramFile file = openProgram(probe());
    ProcessLauncher::Options options;
    options.wait = false;
    options.workingDirectory = folder;
    pid_t child = 0;
    options.started = [&child](pid_t pid) { child = pid; };
    const QString report = folder + QStringLiteral("/report.txt");
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {QStringLiteral("report.txt"), "0"}, nullptr, options);
    ASSERT_TRUE(result.started);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);  // the caller reaps it
    EXPECT_TRUE(QFile::exists(report));              // a relative path lands in the working folder

    options.workingDirectory = TestEnv::root() + QStringLiteral("/missing");
    EXPECT_EQ(ProcessLauncher::run(file, {report, "0"}, nullptr, options).error, ENOENT);
}

TEST(ProcessLauncherTest, ADetachedStartRunsAsTheAccountAndLeavesNoChild) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    UserAccount nobody;
    int error = 0;
    ASSERT_TRUE(UserAccount::lookup(65534, nobody, error)) << error;
    const QString report = sharedFolder() + QStringLiteral("/report.txt");
    ProgramFile file = openProgram(probe());
    ProcessLauncher::Options options;
    options.detached = true;
    bool told = false;
    options.started = [&told](pid_t) { told = true; };
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "0"}, &nobody, options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_FALSE(told);  // the intermediate process is no pid of the program
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The program is no child to wait for: its report is complete once it
    // holds the lines after the ones looked at.
    QElapsedTimer timer;
    timer.start();
    QMap<QString, QString> seen;
    while (timer.elapsed() < 10000 && !(seen = readReport(report)).contains(QStringLiteral("argc")))
        usleep(50 * 1000);
    EXPECT_EQ(seen.value("uid").toUInt(), nobody.uid);
    EXPECT_EQ(seen.value("groups"), QString::number(nobody.gid));
    EXPECT_EQ(seen.value("fds"), QString::number(file.fd()));  // only its own descriptor
}

namespace {

// The report's environment lines as the bytes the program saw.
QByteArrayList reportedEnvironment(const QString& path) {
    QByteArrayList entries;
    for (const QByteArray& line : TestEnv::readFile(path).split('\n'))
        if (line.startsWith("env:")) entries << line.mid(4);
    return entries;
}

}  // namespace

// Environment bytes that are no valid UTF-8 (a Latin-1 path, a stray 0xFF)
// reach the program exactly, in values and in names, and two names that
// differ only in such bytes stay two variables.
TEST(ProcessLauncherTest, TheEnvironmentPassesAsBytesWhateverItsEncoding) {
    const QByteArray value("/srv/caf\xe9/\xff\xfe-end");
    const QByteArray nameA("QY_RAW_\xff");
    const QByteArray nameB("QY_RAW_\xfe");
    ASSERT_EQ(setenv("QY_RAW_VALUE", value.constData(), 1), 0);
    ASSERT_EQ(setenv(nameA.constData(), "a", 1), 0);
    ASSERT_EQ(setenv(nameB.constData(), "b", 1), 0);
    const QString report = sharedFolder() + QStringLiteral("/raw-report.txt");
    ProgramFile file = openProgram(probe());

    // As the caller, and (where the caller is no root, which would switch
    // to the account's own environment) with session values merged in.
    UserAccount account;
    int error = 0;
    ASSERT_TRUE(UserAccount::lookup(geteuid(), account, error)) << error;
    account.sessionEnvironment = {QStringLiteral("DISPLAY=:5")};
    std::vector<const UserAccount*> starts{nullptr};
    if (geteuid() != 0) starts.push_back(&account);
    for (const UserAccount* as : starts) {
        const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "0"}, as);
        ASSERT_TRUE(result.started) << result.error;
        const QByteArrayList seen = reportedEnvironment(report);
        EXPECT_TRUE(seen.contains("QY_RAW_VALUE=" + value)) << (as ? "with session values" : "as the caller");
        EXPECT_TRUE(seen.contains(nameA + "=a"));
        EXPECT_TRUE(seen.contains(nameB + "=b"));
        if (as) {
            EXPECT_TRUE(seen.contains("DISPLAY=:5"));
        }
    }
    unsetenv("QY_RAW_VALUE");
    unsetenv(nameA.constData());
    unsetenv(nameB.constData());

    // Names are told apart and replaced by their bytes.
    EXPECT_EQ(UserAccount::mergedEnvironment({nameA + "=1", nameB + "=2", "PLAIN=3"}, {nameB + "=4", "NOEQUALS"}),
              (QByteArrayList{nameA + "=1", nameB + "=4", "PLAIN=3", "NOEQUALS"}));
}

// Run as another account, the entries the caller adds arrive as they were given.
TEST(ProcessLauncherTest, AddedEntriesReachAnotherAccountAsBytes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    UserAccount nobody;
    int error = 0;
    ASSERT_TRUE(UserAccount::lookup(65534, nobody, error)) << error;
    const QString report = sharedFolder() + QStringLiteral("/added-report.txt");
    ProgramFile file = openProgram(probe());
    ProcessLauncher::Options options;
    const QByteArray root("QUILLARY_ROOT=/srv/\xe9t\xe9\xff");
    options.extraEnvironment << root << "HOME=/srv/h\xf6me";
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "0"}, &nobody, options);
    ASSERT_TRUE(result.started) << result.error;
    const QByteArrayList seen = reportedEnvironment(report);
    EXPECT_TRUE(seen.contains(root));
    EXPECT_TRUE(seen.contains("HOME=/srv/h\xf6me"));  // replaces the account's own
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const QByteArray& entry) { return entry.startsWith("HOME="); }),
              1);
}

// A bounded wait may leave the program running: it is then still the
// caller's child, to reap later.
TEST(ProcessLauncherTest, PastItsTimeOutAProgramCanBeLeftRunning) {
    ProgramFile sleeper = openProgram(QStringLiteral("/bin/sleep"));
    ProcessLauncher::Options options;
    options.timeoutMs = 200;
    options.killAtTimeout = false;
    pid_t child = 0;
    options.started = [&child](pid_t pid) { child = pid; };
    QElapsedTimer timer;
    timer.start();
    const ProcessLauncher::Result result = ProcessLauncher::run(sleeper, {"30"}, nullptr, options);
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exitCode, -1);
    ASSERT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "still running";
    ::kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // One that ends in time reports as without a time-out.
    ProgramFile probeFile = openProgram(probe());
    options.timeoutMs = 30000;
    const ProcessLauncher::Result quick =
        ProcessLauncher::run(probeFile, {TestEnv::root() + QStringLiteral("/report.txt"), "5"}, nullptr, options);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitCode, 5);
}

// A "#!" script starts from its opened file only when asked to keep the
// descriptor open; a program that is no script never gets the descriptor.
TEST(ProcessLauncherTest, AScriptRunsFromItsOpenedFileWhenAsked) {
    const QString script = TestEnv::root() + QStringLiteral("/script.sh");
    const QString report = TestEnv::root() + QStringLiteral("/script.report");
    ASSERT_TRUE(TestEnv::writeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1\"\nexit 4\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0700), 0);
    ProgramFile file = openProgram(script);
    // Another script put in its place after the open is never what runs.
    const QString swapped = TestEnv::root() + QStringLiteral("/swapped.sh");
    ASSERT_TRUE(TestEnv::writeFile(swapped, "#!/bin/sh\nprintf swapped > \"$1\"\nexit 9\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(swapped).constData(), 0700), 0);
    ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(script).constData()), 0);
    ProcessLauncher::Options options;
    EXPECT_EQ(ProcessLauncher::run(file, {report}, nullptr, options).error, ENOENT);  // the interpreter finds no file
    options.scriptReadsOpenedFile = true;
    const ProcessLauncher::Result result = ProcessLauncher::run(file, {report, "a b"}, nullptr, options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(TestEnv::readFile(report), report.toUtf8() + "|a b|");

    ProgramFile binary = openProgram(probe());
    const QString probeReport = TestEnv::root() + QStringLiteral("/report.txt");
    ASSERT_TRUE(ProcessLauncher::run(binary, {probeReport, "0"}, nullptr, options).started);
    EXPECT_EQ(readReport(probeReport).value("fds"), "");
}

// Arguments given as bytes reach the program unchanged, whatever their encoding.
TEST(ProcessLauncherTest, ByteArgumentsPassUnchanged) {
    const QByteArray report = QFile::encodeName(TestEnv::root() + QStringLiteral("/report.txt"));
    const QByteArray latin1("/srv/caf\xe9/\xff");
    ProgramFile file = openProgram(probe());
    const ProcessLauncher::Result result =
        ProcessLauncher::runWithByteArguments(file, {report, "0", latin1}, nullptr, ProcessLauncher::Options());
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_TRUE(TestEnv::readFile(QString::fromUtf8(report)).split('\n').contains("argv3=" + latin1));
}
