#include "crashdump/CrashHandler.h"
#include "crashdump/LocaleIds.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace {

QString probe() { return TestEnv::binDir() + "/crashdump_probe"; }
QString dumpFile() { return TestEnv::root() + "/dumps/crash.dmp"; }
QString reportFile() { return TestEnv::root() + "/report.txt"; }

// Runs the probe and returns its wait status (-1 when it could not start).
int runProbe(const QString& mode) {
    QDir().mkpath(TestEnv::root() + "/dumps");
    std::vector<QByteArray> texts{QFile::encodeName(probe()), mode.toUtf8(), QFile::encodeName(dumpFile()),
                                  QFile::encodeName(reportFile())};
    std::vector<char*> argv;
    for (QByteArray& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

QStringList reporterRuns() {
    QStringList runs;
    for (const QByteArray& line : TestEnv::readFile(reportFile()).split('\n'))
        if (line == "run") runs << QString();
    return runs;
}

struct SignalCase {
    const char* name;
    const char* mode;
    int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CrashHandlerSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CrashHandlerSignals, WriteTheDumpRunTheReporterOnceAndEndByTheSignal) {
    const SignalCase& c = GetParam();
    const int status = runProbe(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const QByteArray dump = TestEnv::readFile(dumpFile());
    EXPECT_TRUE(dump.startsWith("Quillary crash dump\n")) << dump.left(200).constData();
    EXPECT_TRUE(dump.contains(QStringLiteral("signal: %1 (%2)\n").arg(c.signal).arg(c.name).toUtf8()));
    EXPECT_TRUE(dump.contains("\nbacktrace:\n"));
    const qsizetype maps = dump.indexOf("\nmaps:\n");
    ASSERT_GT(maps, 0);
    EXPECT_TRUE(dump.mid(maps).contains(QFile::encodeName(probe())));  // the program's own mapping
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(dumpFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const QByteArray report = TestEnv::readFile(reportFile());
    EXPECT_EQ(reporterRuns().size(), 1);
    EXPECT_TRUE(report.contains("arg=two words\narg=--flag\n")) << report.constData();
    EXPECT_TRUE(report.contains("fds=\n")) << report.constData();  // no descriptor of the crashed process
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashHandlerSignals,
                         ::testing::Values(SignalCase{"SIGSEGV", "segv", SIGSEGV}, SignalCase{"SIGBUS", "bus", SIGBUS},
                                           SignalCase{"SIGFPE", "fpe", SIGFPE}, SignalCase{"SIGILL", "ill", SIGILL},
                                           SignalCase{"SIGABRT", "abort", SIGABRT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(CrashHandlerTest, ARealFaultReportsItsAddress) {
    const int status = runProbe("fault");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(TestEnv::readFile(dumpFile()).contains("\naddress: 0x10\n"));
}

TEST(CrashHandlerTest, TwoThreadsCrashingAtOnceMakeOneReport) {
    const int status = runProbe("threads");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(reporterRuns().size(), 1);
    EXPECT_EQ(TestEnv::readFile(dumpFile()).count("Quillary crash dump"), 1);
}

TEST(CrashHandlerTest, TheDumpReplacesWhateverIsAtItsPathWithoutFollowingALink) {
    const QString victim = TestEnv::root() + "/victim.txt";
    ASSERT_TRUE(TestEnv::writeFile(victim, "keep"));
    QDir().mkpath(TestEnv::root() + "/dumps");
    ASSERT_TRUE(QFile::link(victim, dumpFile()));
    ASSERT_TRUE(WIFSIGNALED(runProbe("segv")));
    EXPECT_EQ(TestEnv::readFile(victim), "keep");
    EXPECT_FALSE(QFileInfo(dumpFile()).isSymLink());
    EXPECT_TRUE(TestEnv::readFile(dumpFile()).startsWith("Quillary crash dump\n"));
}

TEST(CrashHandlerTest, ANormalEndLeavesNoDumpAndRunsNoReporter) {
    const int status = runProbe("exit");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(QFile::exists(dumpFile()));
    EXPECT_TRUE(reporterRuns().isEmpty());
}

TEST(CrashHandlerTest, AReporterThatCannotBeOpenedKeepsThePreviousPlan) {
    int error = 0;
    ASSERT_TRUE(CrashHandler::install(error));
    EXPECT_TRUE(CrashHandler::isInstalled());
    ASSERT_TRUE(CrashHandler::setPlan({dumpFile(), QString(), {}}, error));
    EXPECT_FALSE(CrashHandler::setPlan({dumpFile(), TestEnv::root() + "/missing", {}}, error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(CrashHandler::hasCrashed());
    // Another handler set later replaces ours until install runs again.
    signal(SIGSEGV, SIG_DFL);
    EXPECT_FALSE(CrashHandler::isInstalled());
    ASSERT_TRUE(CrashHandler::install(error));
    EXPECT_TRUE(CrashHandler::isInstalled());
}

struct LocaleCase {
    const char* name;
    const char* locale;
    uint32_t id;
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class LocaleIdsTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleIdsTest, GiveTheWindowsIdentifier) { EXPECT_EQ(LocaleIds::fromName(GetParam().locale), GetParam().id); }

INSTANTIATE_TEST_SUITE_P(Cases, LocaleIdsTest,
                         ::testing::Values(LocaleCase{"EnUs", "en-US", 1033}, LocaleCase{"Underscore", "de_DE", 1031},
                                           LocaleCase{"AnyCase", "ZH-tw", 1028}, LocaleCase{"PtPt", "pt-PT", 2070},
                                           LocaleCase{"EsEs", "es-ES", 3082}, LocaleCase{"Unknown", "xx-YY", 0},
                                           LocaleCase{"Empty", "", 0}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(CrashHandlerTest, AReportNeverNamesADumpAnotherAccountPlanted) {
    // A shared temporary folder (sticky, writable by all) where root's file
    // sits at the dump's name: the crashing process, running as nobody, can
    // neither remove nor replace it.
    TestEnv::openRootToOthers();
    const QString shared = TestEnv::root() + "/shared-tmp";
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + "/crash.dmp";
    ASSERT_TRUE(TestEnv::writeFile(planted, "someone else's file"));
    const QString report = shared + "/report.txt";
    ASSERT_TRUE(TestEnv::writeFile(report, ""));
    ASSERT_EQ(::chmod(QFile::encodeName(report).constData(), 0666), 0);

    const QByteArray program = QFile::encodeName(probe());
    const QByteArray dump = QFile::encodeName(planted);
    const QByteArray reportName = QFile::encodeName(report);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(TestEnv::nobodyGid()) != 0 || ::setuid(TestEnv::nobodyUid()) != 0) ::_exit(90);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("segv"), const_cast<char*>(dump.constData()),
                        const_cast<char*>(reportName.constData()), nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(TestEnv::readFile(planted), "someone else's file");
    const QByteArray lines = TestEnv::readFile(report);
    EXPECT_TRUE(lines.contains("run\n")) << lines.constData();
    EXPECT_TRUE(lines.contains("arg=--dump\narg=\n")) << lines.constData();
    EXPECT_FALSE(lines.contains("arg=" + dump)) << lines.constData();

    // The process's own dump is named.
    ASSERT_TRUE(QFile::remove(planted));
    ASSERT_TRUE(WIFSIGNALED(runProbe("segv")));
    EXPECT_TRUE(TestEnv::readFile(reportFile()).contains("arg=--dump\narg=" + QFile::encodeName(dumpFile()) + "\n"));
}
