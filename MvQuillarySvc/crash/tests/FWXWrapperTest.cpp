/*
 * Checks the crash handling from the fatal signal to the sender's run, and its helper functions on
 * their own. The fixture lays out a program folder under the test root, and crash() runs a helper
 * program that ends in the way asked for. The tests then look at what is left behind: the dump,
 * the registry counters and the recorded sender runs. Dump and counters are complete when crash()
 * returns, but the sender may finish later and has to be waited for. The FWXWrapperUnit and
 * FWXWrapperConsent tests call the functions in this process and need no crash.
 */
#include "FWXWrapper.h"

#include "LaunchAsUserSupport.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "SenderRuns.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <signal.h>

using namespace LaunchAsUserSupport;

namespace {


// Turns the recorded JSON array into a list in the same order, so it can be compared item by item
// with senderArguments().
QStringList argumentsOf(const QJsonObject& run) {
    QStringList args;
    for (const QJsonValue& v : run.value("arguments").toArray()) args << v.toString();
    return args;
}

// Takes the version from the build's faultpost, the same binary SetUp() copies under the service's
// name, so both lead to the same registry key.
uint32_t counter(const QString& name) { return CrashReportContext::readCounter(MvQuillaryUtil::GetFileVersion(TestEnv::binDir() + "/faultpost"), name); }

// A program folder like the installed one: the signed sender, and a program
// named as the service that carries the build's file version (the sender's
// binary serves for that: only its version is read).
class FWXWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        openRoot();
        ASSERT_TRUE(trustDevCertificate());
        writeSessions(launchUser());
        m_folder = TestEnv::root() + "/opt/quillary/";
        ASSERT_TRUE(copyProgram("faultpost", m_folder + "faultpost"));
        // The signature goes next to the sender, because the sender's signature is checked before
        // it is started as the user.
        ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/faultpost.p7s", m_folder + "faultpost.p7s"));
        ASSERT_TRUE(copyProgram("faultpost", m_folder + "MvQuillarySvc"));
        m_version = MvQuillaryUtil::GetFileVersion(m_folder + "MvQuillarySvc");
        // With an empty version each counter call would return 0 and write nothing, and the count
        // checks would say nothing.
        ASSERT_FALSE(m_version.isEmpty());
        // sharedFolder() takes a path relative to the root: with the root "/tmp/r" (6 characters)
        // and the folder "/tmp/r/runs", mid(7) leaves "runs".
        sharedFolder(QFileInfo(runsFile()).absolutePath().mid(TestEnv::root().size() + 1));
    }

    // Runs the crash helper and returns its wait status.
    int crash(const QString& mode, const QStringList& registration = {}) {
        const pid_t pid = spawn(TestEnv::binDir() + "/crash_service", QStringList{m_folder, mode} + registration);
        EXPECT_NE(pid, 0);
        // After a failed spawn the pid is 0, which must not be waited for: waitpid() takes 0 as
        // any child of the caller's process group.
        return pid ? waitStatus(pid, 90000) : -1;
    }

    // The clean-close count stays at its default 0, because the runs compared with this report all
    // ended in a crash.
    FWXWrapper::Report expectedReport(uint32_t starts, uint32_t crashes, const QString& locale = "en-US") const {
        FWXWrapper::Report r;
        r.dumpFile = FWXWrapper::userDumpFilePath(launchUid());  // the user's copy
        r.programFolder = m_folder;
        r.version = m_version;
        r.locale = locale;
        r.sessionStartCount = starts;
        r.crashCount = crashes;
        return r;
    }

    QString m_folder;
    QString m_version;
};

// One way for the helper to die and the signal its parent must see. The name becomes part of the
// test's name, so it may hold only letters and digits.
struct CrashCase {
    const char* name;
    const char* mode;
    int signal;
};
// GoogleTest finds this by argument-dependent lookup and then shows the case's name in messages
// instead of its raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class FWXWrapperCrash : public FWXWrapperTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(FWXWrapperCrash, LeavesAPrivateDumpRaisedCountersAndOneSenderRun) {
    // The helper must still die of the original signal once the dump is written and the reporter
    // is done, so that its parent sees a crash and not an ordinary exit.
    const int status = crash(GetParam().mode, {userKey(), "en-US"});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);

    // The dump, in a folder only the service's account can enter.
    struct stat folder {};
    ASSERT_EQ(stat(QFile::encodeName(FWXWrapper::dumpFolder()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The line break before and the " (" after pin down the whole number; a search for signal 6
    // cannot match a line that says 60.
    EXPECT_TRUE(TestEnv::readFile(FWXWrapper::dumpFilePath())
                    .contains(QStringLiteral("\nsignal: %1 (").arg(GetParam().signal).toUtf8()));

    // Counted before the crashed process ended.
    EXPECT_EQ(counter(CrashReportContext::kSessionStartCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kCrashCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kSessionCleanCloseCount), 0u);

    ASSERT_TRUE(waitFor([] { return !senderRuns().isEmpty(); })) << "the sender never ran";
    const QList<QJsonObject> runs = senderRuns();
    ASSERT_EQ(runs.size(), 1);
    // The expected list comes from senderArguments() itself, so this shows that the right values
    // reach the sender. The literal wording is checked in
    // TheSendersCommandLineFollowsTheReportFormat.
    EXPECT_EQ(argumentsOf(runs.at(0)), FWXWrapper::senderArguments(expectedReport(1, 1)));
    EXPECT_EQ(runs.at(0).value("uid").toInteger(), launchUid());

    // The sender, running as the user, read the bytes of the dump from a copy only that user can read.
    const QByteArray dump = TestEnv::readFile(FWXWrapper::dumpFilePath());
    // An empty dump would match an empty copy in size and hash, so that case is ruled out first.
    ASSERT_FALSE(dump.isEmpty());
    EXPECT_EQ(runs.at(0).value("dump").toString(), FWXWrapper::userDumpFilePath(launchUid()));
    EXPECT_TRUE(runs.at(0).value("dumpReadable").toBool());
    EXPECT_EQ(runs.at(0).value("dumpSize").toInteger(), dump.size());
    EXPECT_EQ(runs.at(0).value("dumpSha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex()));
    struct stat copy {}, userFolder {}, parent {};
    // lstat() looks at the entries themselves, so a symbolic link in place of the file or a folder
    // would show its own mode and fail the checks below.
    ASSERT_EQ(lstat(QFile::encodeName(FWXWrapper::userDumpFilePath(launchUid())).constData(), &copy), 0);
    ASSERT_EQ(lstat(QFile::encodeName(QFileInfo(FWXWrapper::userDumpFilePath(launchUid())).path()).constData(), &userFolder), 0);
    ASSERT_EQ(lstat(QFile::encodeName(FWXWrapper::userDumpParent()).constData(), &parent), 0);
    EXPECT_EQ(copy.st_uid, launchUid());
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(userFolder.st_uid, launchUid());
    EXPECT_EQ(userFolder.st_mode & 07777, 0700u);
    EXPECT_EQ(parent.st_uid, geteuid());
    // Mode 0711 lets each user pass through to the folder whose name they know, but not list the
    // folders of the others.
    EXPECT_EQ(parent.st_mode & 07777, 0711u);
}

// An uncaught exception ends in std::terminate(), which by default calls abort(); that is why
// "throw" expects SIGABRT just as "abort" does.
INSTANTIATE_TEST_SUITE_P(Cases, FWXWrapperCrash,
                         ::testing::Values(CrashCase{"RaisedSegv", "segv", SIGSEGV}, CrashCase{"Fault", "fault", SIGSEGV},
                                           CrashCase{"Abort", "abort", SIGABRT},
                                           CrashCase{"UncaughtException", "throw", SIGABRT}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// Spells out each argument as a literal. The other tests build their expectation with
// senderArguments() and would follow a change there unnoticed; this one fails.
TEST_F(FWXWrapperTest, TheSendersCommandLineFollowsTheReportFormat) {
    ASSERT_TRUE(WIFSIGNALED(crash("segv", {userKey(), "en-US"})));
    ASSERT_TRUE(waitFor([] { return !senderRuns().isEmpty(); }));
    const QString f = m_folder;
    const QString element = "<ProductInformation name=\"Melverin Trellium\" build_version=\"" + m_version +
                            "\" ui_language=\"en-US\" bundle_name=\"Melverin Trellium\" registry_localeID=\"1033\" "
                            "session_start_count=\"1\" session_clean_close_count=\"0\" />";
    EXPECT_EQ(argumentsOf(senderRuns().at(0)),
              (QStringList{"/DMP", FWXWrapper::userDumpFilePath(launchUid()), "/CALUPTIME", "0", "/APPXML", element, "/ZELTOKEN",
                           f + "Zel/zelconfig.xml", "/APPLOCALEID", "1033", "/ALTRESPATH", f + "faultpostRes.dll",
                           "/ALTTYPGPATH", f + "FWX/thankYou.htm", "/SAMPLEDESCALTPATH", f + "FWX/exampleDesc.htm",
                           "/CADSETTINGSPATH", " ", "/APPICON", f + "en-US/MvSkerrowRes.dll", "/APPICONID", "10101",
                           "/COUNT", "1"}));
    EXPECT_EQ(senderRuns().size(), 1);
}

// On a normal exit the context's destructor does the counting, and no reporter is started. There
// is thus nothing to wait for before checking that no sender ran.
TEST_F(FWXWrapperTest, ACleanEndCountsACleanCloseAndNoCrash) {
    const int status = crash("exit");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(counter(CrashReportContext::kSessionStartCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kSessionCleanCloseCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kCrashCount), 0u);
    EXPECT_FALSE(QFile::exists(FWXWrapper::dumpFilePath()));
    EXPECT_TRUE(senderRuns().isEmpty());
}

// Neither a registration nor a consenting user exists here, so reportUser() is empty and
// runReporter() returns right after counting, before it copies the dump or forks.
TEST_F(FWXWrapperTest, WithNobodyToReportToTheCrashIsDumpedAndCountedOnly) {
    ASSERT_TRUE(WIFSIGNALED(crash("segv")));
    EXPECT_TRUE(QFile::exists(FWXWrapper::dumpFilePath()));
    EXPECT_EQ(counter(CrashReportContext::kCrashCount), 1u);
    // The reporter decided before the crashed process ended: no sender will come.
    EXPECT_FALSE(QFile::exists(runsFile()));
}

TEST_F(FWXWrapperTest, AConsentingLoggedOnUiUserGetsTheReportWithoutARegistration) {
    QSettings settings(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini", QSettings::IniFormat);
    // Together with the session written by SetUp(), these two entries meet the three conditions of
    // findConsentUser(): a registered "SKERROW:" client, the policy value "1" and a logged-on
    // user.
    settings.setValue("INIs/SKERROW:" + userKey(), TestEnv::root() + "/client.ini");
    settings.setValue("PrivacyPolicy/" + userKey(), "1");
    // install() looks for the consenting user once, at the start, so the settings must be on disk
    // before the helper runs.
    settings.sync();
    ASSERT_TRUE(WIFSIGNALED(crash("segv")));
    ASSERT_TRUE(waitFor([] { return !senderRuns().isEmpty(); }));
    EXPECT_EQ(senderRuns().at(0).value("uid").toInteger(), launchUid());
}

// The counters live in the registry and outlast the process, so the second run reports 2 starts
// and 2 crashes. The dump has a fixed name and is replaced, not added to.
TEST_F(FWXWrapperTest, ASecondCrashCountsOnAndReplacesTheDump) {
    ASSERT_TRUE(WIFSIGNALED(crash("segv", {userKey(), "de_DE"})));
    // Both crashes use the same path for the user's copy, and the runs are told apart by their
    // order. The first sender must therefore be done before the second crash.
    ASSERT_TRUE(waitFor([] { return senderRuns().size() == 1; }));
    ASSERT_TRUE(WIFSIGNALED(crash("abort", {userKey(), "de-DE"})));
    ASSERT_TRUE(waitFor([] { return senderRuns().size() == 2; }));
    const QStringList second = argumentsOf(senderRuns().at(1));
    EXPECT_EQ(second, FWXWrapper::senderArguments(expectedReport(2, 2, "de-DE")));
    EXPECT_EQ(second.at(second.indexOf("/APPLOCALEID") + 1), "1031");
    // Comparing the whole file list also shows that no temporary file stays behind.
    EXPECT_EQ(QDir(FWXWrapper::dumpFolder()).entryList(QDir::Files), QStringList{FWXWrapper::kDumpFileName});
    EXPECT_TRUE(TestEnv::readFile(FWXWrapper::dumpFilePath()).contains("signal: 6 (SIGABRT)"));
}

TEST_F(FWXWrapperTest, ALinkInPlaceOfTheDumpFolderGetsNoDump) {
    const QString elsewhere = sharedFolder("elsewhere");
    // Only the parent is created, so that the link can take the name of the dump folder.
    QDir().mkpath(QFileInfo(FWXWrapper::dumpFolder()).absolutePath());
    ASSERT_TRUE(QFile::link(elsewhere, FWXWrapper::dumpFolder()));
    EXPECT_FALSE(FWXWrapper::prepareDumpFolder());
    // The plan made here has no dump file but still names the reporter. The crash is therefore
    // counted, while the folder behind the link stays empty.
    ASSERT_TRUE(WIFSIGNALED(crash("segv")));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_EQ(counter(CrashReportContext::kCrashCount), 1u);
}

TEST(FWXWrapperUnit, AnOpenDumpFolderIsClosedToOthers) {
    QDir().mkpath(FWXWrapper::dumpFolder());
    // Qt's flags use one hex digit for each class of user, so 0x7777 grants everything to
    // everyone, which is 0777 in octal notation.
    QFile::setPermissions(FWXWrapper::dumpFolder(), QFileDevice::Permissions(0x7777));
    ASSERT_TRUE(FWXWrapper::prepareDumpFolder());
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(FWXWrapper::dumpFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(FWXWrapper::dumpFolder(), QDir::cleanPath(MvQuillarySvcUtil::getDataPath() + "/CrashDumps"));
}

TEST(FWXWrapperUnit, CountersLiveInThe64BitViewPerVersion) {
    EXPECT_EQ(CrashReportContext::readCounter("1.2.3.4", CrashReportContext::kCrashCount), 0u);
    EXPECT_EQ(CrashReportContext::incrementCounter("1.2.3.4", CrashReportContext::kCrashCount), 1u);
    EXPECT_EQ(CrashReportContext::incrementCounter("1.2.3.4", CrashReportContext::kCrashCount), 2u);
    EXPECT_EQ(CrashReportContext::readCounter("1.2.3.5", CrashReportContext::kCrashCount), 0u);  // a new version starts anew
    quint32 value = 0;
    // Written out rather than taken from counterKey(), so that a change of the registry path shows
    // up here.
    const QString key = "Software\\Melverin\\Melverin Trellium\\FWX\\1.2.3.4";
    EXPECT_EQ(Registry(Registry::Hive::LocalMachine, Registry::View::Bits64).readDWord(key, "CrashCount_QMX", value),
              Registry::Status::Ok);
    EXPECT_EQ(value, 2u);
    // The 64-bit and 32-bit views are separate places for this key; NotFound proves that the
    // counter was written to the first only.
    EXPECT_EQ(Registry(Registry::Hive::LocalMachine, Registry::View::Bits32).readDWord(key, "CrashCount_QMX", value),
              Registry::Status::NotFound);
    // Without a version nothing is counted.
    EXPECT_EQ(CrashReportContext::incrementCounter("", CrashReportContext::kCrashCount), 0u);
    QStringList versions;
    Registry(Registry::Hive::LocalMachine, Registry::View::Bits64)
        .subKeyNames("Software\\Melverin\\Melverin Trellium\\FWX", versions);
    // An empty version would otherwise have put its value into the parent key or a subkey of its
    // own; the list shows the one subkey made above.
    EXPECT_EQ(versions, QStringList{"1.2.3.4"});  // none for the empty version
}

// The locale holds a quote, angle brackets and an ampersand, which would end the attribute and
// start another if they went in as they are.
TEST(FWXWrapperUnit, AnUntrustedLocaleCannotBreakOutOfItsAttribute) {
    FWXWrapper::Report r;
    r.version = "7.0.7.232";
    r.locale = "en-US\" evil=\"<x>&";
    const QString element = FWXWrapper::productElement(r);
    EXPECT_TRUE(element.contains("ui_language=\"en-US&quot; evil=&quot;&lt;x&gt;&amp;\"")) << element.toStdString();
    // The locale matches no known name, so its number is 0.
    EXPECT_TRUE(element.contains("registry_localeID=\"0\""));
    // Seven attributes with two quotes each make 14. The locale's own two quotes appear as
    // "&quot;" and do not count; left as they were, the total would be 16.
    EXPECT_EQ(element.count('"'), 14);  // seven attributes, nothing more
}

// The input of one findConsentUser() call and its result. consenting lists the users whose policy
// reads "1", and an empty expected means that nobody qualifies.
struct ConsentCase {
    const char* name;
    QStringList registered;
    QStringList logonUsers;
    QStringList consenting;
    const char* expected;
};
void PrintTo(const ConsentCase& c, std::ostream* os) { *os << c.name; }

class FWXWrapperConsent : public ::testing::TestWithParam<ConsentCase> {};

TEST_P(FWXWrapperConsent, PicksTheLastLoggedOnUiUserWhoAccepted) {
    const ConsentCase& c = GetParam();
    // Stands in for the settings lookup: a user outside the consenting list reads "0", which is
    // not the exact "1" that is asked for.
    const QString found = FWXWrapper::findConsentUser(c.registered, c.logonUsers, [&c](const QString& user) {
        return c.consenting.contains(user) ? QStringLiteral("1") : QStringLiteral("0");
    });
    EXPECT_EQ(found, c.expected);
}

// The last three cases each take one condition away from ann: the consent, the right application
// prefix, or the session. In NotLoggedOn bob is logged on and consents, but has no registered
// client, so he is not chosen either.
INSTANTIATE_TEST_SUITE_P(
    Cases, FWXWrapperConsent,
    ::testing::Values(
        ConsentCase{"OneMatch", {"SKERROW:H-ann"}, {"H-ann"}, {"H-ann"}, "H-ann"},
        ConsentCase{"LaterMatchWins", {"SKERROW:H-ann", "SKERROW:H-bob"}, {"H-ann", "H-bob"}, {"H-ann", "H-bob"}, "H-bob"},
        ConsentCase{"NoConsent", {"SKERROW:H-ann"}, {"H-ann"}, {}, ""},
        ConsentCase{"OtherApplication", {"INSTALLER:H-ann"}, {"H-ann"}, {"H-ann"}, ""},
        ConsentCase{"NotLoggedOn", {"SKERROW:H-ann"}, {"H-bob"}, {"H-ann", "H-bob"}, ""}),
    [](const ::testing::TestParamInfo<ConsentCase>& info) { return std::string(info.param.name); });

}  // namespace
