/*
 * Starts real programs through MvQuillarySvcUtil and checks who they run as, what they receive and
 * when they are refused. The fixture builds a test CA, trusts it in suite.ini, and signs copies of
 * a helper program; a JSON file named by an environment variable plays the session table. A launch
 * passes through the signature check, then the lookup of the user's active session, then the run
 * itself, and its outcome comes back as a bool and an exit code. The helper writes what it saw
 * into a report file named by its first argument, so a missing report shows that nothing ran.
 */
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "sessions/SessionTable.h"
#include "users/UserInfo.h"

#include "TestEnv.h"
#include "TestSigning.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// This is -1 as an unsigned number. It stands in the exit code when the user has no active
// session, and so stays distinct from errno values such as EPERM.
const uint32_t kNoActiveSession = 0xFFFFFFFFu;

// A test CA in the temporary root, trusted through suite.ini, with two code
// signers: the vendor and another company. Programs are signed with
// detached CMS signatures "<program>.p7s" made by the openssl command.
class SvcUtilLaunchTest : public ::testing::Test {
protected:
    // The CA has to exist before suite.ini can name its file. A failed ASSERT here makes
    // GoogleTest skip the test body, so no launch is tried with half a setup.
    void SetUp() override {
        ASSERT_TRUE(m_signing.create(TestEnv::root() + "/pki"));
        ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Trust]\nCABundle=" + (m_signing.caPath()).toUtf8() + "\n"));
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        m_reports = reportFolder();
    }

    // The signature covers the program's bytes as they are now; any later change to the file makes
    // it invalid.
    bool sign(const QString& program, const QString& signer) { return m_signing.sign(program, signer); }

    // A copy of the helper program at path (mode 0755), signed by signer when given.
    QString program(const QString& path, const QString& signer = QStringLiteral("vendor")) {
        // QFile::copy neither creates folders nor replaces an existing file, so the folder comes
        // first and each path can be used once per test. EXPECT is used because ASSERT cannot
        // appear in a function that returns a value.
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(QFile::copy(TestEnv::binDir() + "/svcutil_whoami", path));
        // Write permission stays with the owner alone; a program with mode 0777 is refused even
        // when its signature is good.
        chmod(path.toLocal8Bit().constData(), 0755);
        if (!signer.isEmpty()) {
            EXPECT_TRUE(sign(path, signer));
        }
        return path;
    }

    // A folder the started program can write as whichever account it runs as.
    static QString reportFolder() {
        // When the tests run as root, the program runs as nobody and must still reach this folder.
        // Mode 0711 lets other accounts pass through the two upper folders without listing them,
        // and 01777 lets any account create files in the last one, as in /tmp. The chmod calls are
        // separate because mkpath's modes depend on the umask.
        const QString root = TestEnv::root();
        chmod(QFileInfo(root).absolutePath().toLocal8Bit().constData(), 0711);
        chmod(root.toLocal8Bit().constData(), 0711);
        const QString folder = root + "/reports";
        QDir().mkpath(folder);
        chmod(folder.toLocal8Bit().constData(), 01777);
        return folder;
    }

    // The account the launch runs as: "nobody" when the tests run as root
    // (the program then really changes account), else the caller itself.
    static QString launchUser() { return geteuid() == 0 ? QStringLiteral("nobody") : UserInfo::currentUserName(); }
    // The uid a report must show. It starts as the caller's own, which is already the answer when
    // the tests do not run as root.
    static uid_t launchUid() {
        uid_t uid = geteuid();
        UserInfo::uidOf(launchUser(), uid);
        return uid;
    }
    // The form in which the launch functions take a user and getLogonUsers lists one: domain,
    // hyphen, account name.
    static QString userKey() { return UserInfo::domainName() + "-" + launchUser(); }

    // Describes one graphical session for user. With state "active" a launch finds its session;
    // with "online" the user still counts as logged on but gets no token.
    static void writeSessions(const QString& user, const QString& state) {
        const QString path = TestEnv::root() + "/sessions.json";
        TestEnv::writeFile(path, QStringLiteral(R"({"sessions": [{"id": "c1", "user": "%1", "class": "user",
            "type": "x11", "seat": "seat0", "state": "%2"}]})").arg(user, state).toUtf8());
        setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    }

    // Splits each line at its first equals sign only, since values may contain more of them:
    // env_X=unix:path=/run gives the key env_X and the value unix:path=/run. Lines without a name
    // in front of the sign are dropped, and a key that is not there later reads as an empty
    // string.
    QMap<QString, QString> report(const QString& name) const {
        QMap<QString, QString> values;
        for (const QByteArray& line : TestEnv::readFile(m_reports + "/" + name).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0) values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        return values;
    }

    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }

    TestSigning m_signing;
    // Set in SetUp once the folder has its open permissions; tests put their report paths under
    // it.
    QString m_reports;
};

}  // namespace

TEST_F(SvcUtilLaunchTest, AProgramSignedByTheVendorRunsAsTheUserWithItsArguments) {
    writeSessions(launchUser(), "active");
    const QString prog = program(TestEnv::root() + "/bin/MvQuillarySvcProxy");
    // The helper takes its report file from the first argument and its exit status from the
    // second. The rest only has to arrive unchanged.
    const QStringList args{m_reports + "/run.txt", "5", "4242", "C:/Data/Log", "launchClient", "SKERROW:CORP-joe"};
    uint32_t exitCode = 0;
    // Quoted as the service's callers may pass it; the key's domain in another case.
    ASSERT_TRUE(MvQuillarySvcUtil::createProcessAsUser('"' + prog + '"', UserInfo::domainName().toUpper() + "-" + launchUser(),
                                                       args, exitCode))
        << log().constData();
    EXPECT_EQ(exitCode, 5u);
    const auto seen = report("run.txt");
    EXPECT_EQ(seen.value("uid").toUInt(), launchUid());
    // Six arguments plus the program itself, so argc is 7.
    EXPECT_EQ(seen.value("argc").toInt(), args.size() + 1);
    // The quotes around the requested path must be gone by the time the program sees its own name.
    EXPECT_EQ(seen.value("argv0"), prog);
    for (int i = 0; i < args.size(); ++i) EXPECT_EQ(seen.value(QStringLiteral("argv%1").arg(i + 1)), args[i]);
    EXPECT_TRUE(log().contains("CreateProcessAsUser: " + prog.toUtf8() + " " + args.join(' ').toUtf8()));
    EXPECT_TRUE(log().contains("CreateProcessAsUser exitCode=5"));
}

TEST_F(SvcUtilLaunchTest, TheProgramReachesTheUsersDesktop) {
    // Both sessions belong to the same user and both are active, so the state alone cannot decide
    // between them; only the second has a seat.
    const QString path = TestEnv::root() + "/sessions.json";
    // An ssh login first, then the desktop: the program starts in the desktop session with its values.
    TestEnv::writeFile(path, QStringLiteral(R"({"sessions": [
        {"id": "4", "user": "%1", "tty": "pts/0", "remote": true, "state": "active",
         "environment": {"DISPLAY": "localhost:10.0"}},
        {"id": "c2", "user": "%1", "seat": "seat0", "type": "wayland", "state": "active",
         "environment": {"WAYLAND_DISPLAY": "wayland-0", "DISPLAY": ":0",
                         "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/user/1000/bus",
                         "http_proxy": "http://desk.example:3128", "LD_PRELOAD": "/tmp/x.so"}}]})")
                                 .arg(launchUser())
                                 .toUtf8());
    setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    setenv("DISPLAY", ":99", 1);  // the service's own value never reaches the user's program
    const QString prog = program(TestEnv::root() + "/bin/MvQuillarySvcProxy");
    uint32_t exitCode = 1;
    ASSERT_TRUE(MvQuillarySvcUtil::createProcessAsUser(prog, userKey(), {m_reports + "/desk.txt", "0"}, exitCode))
        << log().constData();
    unsetenv("DISPLAY");
    const auto seen = report("desk.txt");
    // Three values compete here: :0 from the desktop, localhost:10.0 from the ssh login and :99
    // from the service.
    EXPECT_EQ(seen.value("env_DISPLAY"), ":0");
    EXPECT_EQ(seen.value("env_WAYLAND_DISPLAY"), "wayland-0");
    EXPECT_EQ(seen.value("env_DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    // The session id and type come from the table's own fields, not from the "environment" object,
    // which names neither.
    EXPECT_EQ(seen.value("env_XDG_SESSION_ID"), "c2");
    EXPECT_EQ(seen.value("env_XDG_SESSION_TYPE"), "wayland");
    EXPECT_EQ(seen.value("env_http_proxy"), "http://desk.example:3128");
    // http_proxy is passed on from the session but LD_PRELOAD is not, although both stand in the
    // same "environment" object.
    EXPECT_EQ(seen.value("env_LD_PRELOAD"), "");
}

struct SvcUtilRefusalCase {
    const char* name;
    const char* signer;        // "" = no signature
    bool tamperAfterSigning;
    // The start of the expected log message, up to the opening bracket. It tells which check
    // refused the program, whatever detail follows.
    const char* logged;
};
void PrintTo(const SvcUtilRefusalCase& c, std::ostream* os) { *os << c.name; }

// Reuses the fixture's CA, helper copies and reports, and adds only the parameter; TEST_P needs
// both bases in one class.
class SvcUtilLaunchRefusal : public SvcUtilLaunchTest, public ::testing::WithParamInterface<SvcUtilRefusalCase> {};

TEST_P(SvcUtilLaunchRefusal, IsDecidedBeforeAnyTokenIsRequested) {
    const SvcUtilRefusalCase& c = GetParam();
    // No session table can be read: a token request would fail with -1 and
    // log getUserToken's failure.
    setenv(SessionTable::kSessionsFileVariable, "/nonexistent/sessions.json", 1);
    // An empty signer makes program() leave out the signature file altogether.
    const QString prog = program(TestEnv::root() + "/bin/prog", c.signer);
    if (c.tamperAfterSigning) {
        // Bytes appended to an ELF file do not stop it from running, so only the signature check
        // can refuse it. The inner block closes the file before the launch, which writes the bytes
        // out and ends the write access.
        QFile file(prog);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("tampered");
    }
    // Starts at 0 so that the checks below prove the refusal stored a code of its own.
    uint32_t exitCode = 0;
    EXPECT_FALSE(MvQuillarySvcUtil::createProcessAsUser(prog, userKey(), {m_reports + "/run.txt", "0"}, exitCode));
    EXPECT_NE(exitCode, 0u);
    EXPECT_NE(exitCode, kNoActiveSession);
    EXPECT_TRUE(log().contains(c.logged)) << log().constData();
    // Shows the order of the steps: the refusal came before the session table was consulted, which
    // would have failed and been logged here.
    EXPECT_FALSE(log().contains("getUserToken"));
    EXPECT_FALSE(QFile::exists(m_reports + "/run.txt"));
}

// The program signed by the other company has an intact signature from the trusted CA, so it
// passes the first check and is stopped only by the signer's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilLaunchRefusal,
    ::testing::Values(SvcUtilRefusalCase{"Unsigned", "", false, "createProcessAsUser: verifyCertificates failed ("},
                      SvcUtilRefusalCase{"ChangedAfterSigning", "vendor", true, "createProcessAsUser: verifyCertificates failed ("},
                      SvcUtilRefusalCase{"SignedByAnotherCompany", "other", false,
                                  "createProcessAsUser: isSignedBySubjectName failed("}),
    [](const ::testing::TestParamInfo<SvcUtilRefusalCase>& info) { return std::string(info.param.name); });

TEST_F(SvcUtilLaunchTest, AProgramOthersMayChangeIsNotStarted) {
    writeSessions(launchUser(), "active");
    const QString prog = program(TestEnv::root() + "/bin/prog");
    // Contents and signature stay as they were; the mode alone must lead to the refusal.
    chmod(prog.toLocal8Bit().constData(), 0777);
    uint32_t exitCode = 0;
    EXPECT_FALSE(MvQuillarySvcUtil::createProcessAsUser(prog, userKey(), {m_reports + "/run.txt", "0"}, exitCode));
    EXPECT_EQ(exitCode, static_cast<uint32_t>(EPERM));
    EXPECT_FALSE(QFile::exists(m_reports + "/run.txt"));
}

TEST_F(SvcUtilLaunchTest, AUserOnlyInADisconnectedSessionHasNoTokenAndNothingRuns) {
    writeSessions(launchUser(), "online");
    QStringList users;
    // Being listed as logged on is not enough for a launch: the same user appears here and still
    // gets no token below.
    ASSERT_TRUE(MvQuillarySvcUtil::getLogonUsers(users));
    EXPECT_EQ(users, QStringList{userKey()});
    uint32_t exitCode = 0;
    EXPECT_FALSE(MvQuillarySvcUtil::createProcessAsUser(program(TestEnv::root() + "/bin/prog"), userKey(),
                                                        {m_reports + "/run.txt", "0"}, exitCode));
    EXPECT_EQ(exitCode, kNoActiveSession);
    EXPECT_TRUE(log().contains("getUserToken: getActiveUserSessionId failed"));
    EXPECT_FALSE(QFile::exists(m_reports + "/run.txt"));
}

TEST_F(SvcUtilLaunchTest, TooLongPathsAndCommandLinesFailWithoutRunningACutPath) {
    writeSessions(launchUser(), "active");
    // A signed program whose path is the first 259 characters of the one asked for.
    QString cut = TestEnv::root() + "/long/";
    while (cut.size() < 259 - 1) cut += cut.size() % 100 == 99 ? QStringLiteral("/") : QStringLiteral("d");
    cut = cut.left(258) + "p";
    ASSERT_EQ(cut.size(), 259);
    program(cut);
    uint32_t exitCode = 0;
    // The request is 260 characters long. Code that cut it to 259 would find a properly signed
    // program there and start it, which the report file would reveal.
    EXPECT_FALSE(MvQuillarySvcUtil::createProcessAsUser(cut + "x", userKey(), {m_reports + "/long.txt", "0"}, exitCode));
    EXPECT_EQ(exitCode, static_cast<uint32_t>(ENAMETOOLONG));
    EXPECT_FALSE(QFile::exists(m_reports + "/long.txt"));

    // 1039 characters of command line fit; 1040 do not.
    const QString reportArg = m_reports + "/args.txt";
    // Counts the arguments with a blank before each and leaves out the program's path. With a
    // report path of 40 characters, fixed is 1 + 40 + 2 + 1 = 44, and the last argument gets 995
    // letters to reach 1039.
    const int fixed = 1 + reportArg.size() + 2 /* " 0" */ + 1;
    const QStringList fits{reportArg, "0", QString(1039 - fixed, 'a')};
    QStringList tooLong = fits;
    tooLong.last().append('a');
    // The oversized call has to come first: once the fitting one has run, the report exists and
    // could no longer show that nothing was started.
    EXPECT_FALSE(MvQuillarySvcUtil::createProcessAsUser(cut, userKey(), tooLong, exitCode));
    EXPECT_EQ(exitCode, static_cast<uint32_t>(E2BIG));
    EXPECT_FALSE(QFile::exists(reportArg));
    EXPECT_TRUE(MvQuillarySvcUtil::createProcessAsUser(cut, userKey(), fits, exitCode)) << log().constData();
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(QFile::exists(reportArg));
}

TEST_F(SvcUtilLaunchTest, WhatRunsIsTheFileThatWasChecked) {
    writeSessions(launchUser(), "active");
    const QString prog = program(TestEnv::root() + "/bin/prog");
    ProgramFile file;
    uint32_t exitCode = 0;
    // createProcessAsUser takes a path, whereas this pair of calls exposes the moment between
    // check and start. The ProgramFile carries the checked program from one to the other.
    ASSERT_TRUE(MvQuillarySvcUtil::openVerifiedProgram(prog, file, exitCode)) << log().constData();
    // After the check the path gets another, unsigned program.
    ASSERT_TRUE(QFile::rename(prog, prog + ".checked"));
    // The rename moves only the name, so an already opened file still refers to the checked
    // program, while the old path now leads to an unsigned one.
    ASSERT_TRUE(QFile::copy("/bin/false", prog));
    ASSERT_TRUE(MvQuillarySvcUtil::runProgramAsUser(file, userKey(), {m_reports + "/swap.txt", "42"}, exitCode));
    EXPECT_EQ(exitCode, 42u);  // /bin/false would give 1
    EXPECT_EQ(report("swap.txt").value("uid").toUInt(), launchUid());
}

TEST_F(SvcUtilLaunchTest, AProgramEndedByASignalReportsItApartFromAnExitCode) {
    writeSessions(launchUser(), "active");
    uint32_t exitCode = 0;
    // The launch counts as successful even though the program dies, so the result is true and the
    // ending has to be read from the exit code.
    ASSERT_TRUE(MvQuillarySvcUtil::createProcessAsUser(program(TestEnv::root() + "/bin/prog"), userKey(),
                                                       {m_reports + "/sig.txt", "signal:15"}, exitCode));
    // Follows the shell's convention of 128 plus the signal number, here 143. A program could also
    // exit with 143 by itself, so the log line names the signal.
    EXPECT_EQ(exitCode, 128u + 15u);
    EXPECT_TRUE(log().contains("CreateProcessAsUser: ended by signal 15"));
}

// The variables that point the suite at stand-ins and private buses reach the
// started program from the service's own environment only: set there, the
// program gets them as they are; unset there, it gets none, also when the
// user's session (whose values come from the user's own processes) names
// them. Nothing else of the service's environment passes.
TEST_F(SvcUtilLaunchTest, StandInVariablesPassFromTheServicesOwnEnvironmentOnly) {
    const QString path = TestEnv::root() + "/sessions.json";
    // The session offers its own values for three of the variables, so a program that receives one
    // of these shows that the session was used as a source.
    TestEnv::writeFile(path, QStringLiteral(R"({"sessions": [{"id": "c1", "user": "%1", "class": "user",
        "type": "x11", "seat": "seat0", "state": "active",
        "environment": {"QUILLARY_SERVICES_FILE": "/tmp/planted.json", "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/tmp/planted",
                        "QUILLARY_MSIEXEC": "/tmp/planted-msiexec"}}]})")
                                 .arg(launchUser())
                                 .toUtf8());
    setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    // Neither the session nor either case below sets QUILLARY_MSI_PROBE, so it must be absent from
    // the program both times.
    const QStringList standIns{"QUILLARY_SERVICES_FILE", "DBUS_SYSTEM_BUS_ADDRESS", "QUILLARY_MSIEXEC", "QUILLARY_MSI_PROBE"};
    // Holds only variables that were set, which lets the end of the test tell an empty value from
    // an absent one.
    QMap<QString, QByteArray> saved;
    for (const QString& name : standIns + QStringList{"QUILLARY_OTHER", "LD_PRELOAD", "SK_ENABLE_TEST_CRASH"})
        if (qEnvironmentVariableIsSet(name.toLatin1().constData())) saved.insert(name, qgetenv(name.toLatin1().constData()));
    // Set up by hand because program() copies the other helper; this one reports its whole
    // environment.
    const QString prog = TestEnv::root() + "/bin/MvQuillarySvcProxy";
    QDir().mkpath(TestEnv::root() + "/bin");
    ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/svcutil_environ", prog));
    chmod(prog.toLocal8Bit().constData(), 0755);
    ASSERT_TRUE(sign(prog, "vendor"));
    const auto environmentOf = [&](const QString& name) {
        QMap<QString, QString> values;
        for (const QByteArray& line : TestEnv::readFile(m_reports + "/" + name).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0) values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        return values;
    };
    struct Case {
        const char* name;
        QMap<QString, QString> service;  // the stand-in variables set in the service's environment
    };
    // QUILLARY_MSIEXEC is set but empty in the first case: it must arrive as an empty variable and
    // not be dropped.
    const Case cases[] = {
        {"set", {{"QUILLARY_SERVICES_FILE", TestEnv::root() + "/services.json"},
                 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + TestEnv::root() + "/no-bus"},
                 {"QUILLARY_MSIEXEC", ""}}},
        {"unset", {}},
    };
    setenv("QUILLARY_OTHER", "x", 1);
    setenv("LD_PRELOAD", "/tmp/x.so", 1);
    setenv("SK_ENABLE_TEST_CRASH", "1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left behind; otherwise the "unset" case would inherit the
        // values of "set".
        for (const QString& name : standIns) unsetenv(name.toLatin1().constData());
        for (auto it = c.service.cbegin(); it != c.service.cend(); ++it)
            setenv(it.key().toLatin1().constData(), it.value().toLocal8Bit().constData(), 1);
        const QString report = QString::fromLatin1(c.name) + ".env";
        uint32_t exitCode = 1;
        ASSERT_TRUE(MvQuillarySvcUtil::createProcessAsUser(prog, userKey(), {m_reports + "/" + report}, exitCode))
            << log().constData();
        EXPECT_EQ(exitCode, 0u);
        const QMap<QString, QString> seen = environmentOf(report);
        // Proves that the helper wrote its report. Without it, an empty map would satisfy every
        // check for an absent variable.
        ASSERT_TRUE(seen.contains("#uid"));
        EXPECT_EQ(seen.value("#uid").toUInt(), launchUid());
        for (const QString& name : standIns) {
            SCOPED_TRACE(name.toStdString());
            // Presence and value are compared separately, because value() gives an empty string
            // both for a missing variable and for an empty one.
            EXPECT_EQ(seen.contains(name), c.service.contains(name));
            EXPECT_EQ(seen.value(name), c.service.value(name));
        }
        // The root and the session table's location are expected in the program in both cases,
        // unlike the three variables checked last.
        EXPECT_EQ(seen.value("QUILLARY_ROOT"), TestEnv::root());
        EXPECT_EQ(seen.value(SessionTable::kSessionsFileVariable), path);
        for (const char* name : {"QUILLARY_OTHER", "LD_PRELOAD", "SK_ENABLE_TEST_CRASH"}) EXPECT_FALSE(seen.contains(name)) << name;
    }
    // The environment belongs to the whole test process, so former values are put back and
    // variables that were absent before are removed.
    for (const QString& name : standIns + QStringList{"QUILLARY_OTHER", "LD_PRELOAD", "SK_ENABLE_TEST_CRASH"}) {
        if (saved.contains(name)) setenv(name.toLatin1().constData(), saved.value(name).constData(), 1);
        else unsetenv(name.toLatin1().constData());
    }
}
