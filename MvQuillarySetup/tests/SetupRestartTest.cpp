#include "api/CommandLineSecrets.h"
#include "api/RunOnceEntry.h"
#include "api/SetupRestart.h"

#include "MessageSink.h"
#include "TestEnv.h"
#include "log/CLog.h"
#include "power/tests/PrivateLogind.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(CommandLineSecretsTest, SignInAndSessionValuesAreLeftOut)
{
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"/Q /I setup.ini /auth T0KEN /sid S1D", L"/Q /I setup.ini"},
        {L"/AUTH /T0KEN /Q", L"/Q"},
        {L"/Q /Sid \"a b\" /Url http://127.0.0.1/x64/", L"/Q /Url http://127.0.0.1/x64/"},
        {L"/I \"/auth x.ini\" /Q", L"/I \"/auth x.ini\" /Q"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.in).toStdString());
        const std::wstring out = CommandLineSecrets::Strip(c.in);
        EXPECT_EQ(out.find(L"T0KEN"), std::wstring::npos);
        EXPECT_EQ(out.find(L"S1D"), std::wstring::npos);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(CommandLineSecrets::Arguments(L"/Q /I \"my setup.ini\" /auth x /InstallPath /opt/a b"),
              (std::vector<std::wstring>{L"/Q", L"/I", L"my setup.ini", L"/InstallPath", L"/opt/a b"}));
}

// The run-once entry is a valid desktop entry whose Exec gives back the
// arguments as written, whatever characters they hold.
TEST(RunOnceEntryTest, TheEntryRunsTheSetupWithItsArguments)
{
    const std::vector<std::wstring> args{L"/Q", L"/I", L"my \"setup\".ini", L"/C", L"P:$HOME\\x `y` 100%"};
    ASSERT_TRUE(RunOnceEntry::Write(L"Demo Suite 2.0", L"/opt/setup dir/setup", args));
    const QString path = RunOnceEntry::PathFor(L"Demo Suite 2.0");
    EXPECT_TRUE(path.endsWith(QStringLiteral("/autostart/quillary-setup-Demo_Suite_2.0.desktop"))) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther), 0);
    const TestEnv::ProcessResult check = TestEnv::run(QStringLiteral("desktop-file-validate"), {path});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    const QByteArray text = TestEnv::readFile(path);
    EXPECT_TRUE(text.contains("Exec=\"/opt/setup dir/setup\" /Q /I \"my \\\\\"setup\\\\\".ini\" /C "
                              "\"P:\\\\$HOME\\\\\\\\x \\\\`y\\\\` 100%%\"\n"))
        << text.toStdString();
    EXPECT_FALSE(RunOnceEntry::Write(L"Demo", L"/opt/setup", {L"line\nbreak"})) << "no control characters";
    EXPECT_FALSE(RunOnceEntry::Write(L"", L"/opt/setup", {}));

    // A link planted where the entry goes is replaced, never written through.
    const QString target = TestEnv::root() + QStringLiteral("/elsewhere");
    TestEnv::writeFile(target, "keep");
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(target, path));
    ASSERT_TRUE(RunOnceEntry::Write(L"Demo Suite 2.0", L"/opt/setup", {}));
    EXPECT_EQ(TestEnv::readFile(target), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(RunOnceEntry::Remove(L"Demo Suite 2.0"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(RunOnceEntry::Remove(L"Demo Suite 2.0"));
}

class SetupRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MsgUtil::setDefaultSetupResPath(L"en-US");
        m_log = TestEnv::root() + QStringLiteral("/restart-setup.log");
        ASSERT_TRUE(CLog::Instance().OpenWithPath(m_log.toStdWString()));
    }
    QString log()
    {
        CLog::Instance().Flush();
        const QByteArray bytes = TestEnv::readFile(m_log);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    QString m_log;
};

// The reboot prompt after an install: only an accepted question that could
// start the restart reports 1641.
TEST_F(SetupRestartTest, PromptRebootReportsWhatHappened)
{
    struct Case {
        const char* name;
        bool silent, suppressed;
        int answer;
        QByteArray logind;
        uint32_t result;
        bool asked;
        bool rebooted;
    };
    const Case cases[] = {
        {"suppressed", false, true, 6, "yes", 3010, false, false},
        {"silent", true, false, 6, "yes", 3010, false, false},
        {"declined", false, false, 7, "yes", 3010, true, false},
        {"accepted", false, false, 6, "yes", 1641, true, true},
        {"accepted, logind refuses", false, false, 6, "no", 3017, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateLogind logind(c.logind);
        ASSERT_TRUE(logind.ok());
        MessageSink sink({c.answer});
        EXPECT_EQ(SetupRestart::PromptReboot(c.silent, c.suppressed), c.result);
        EXPECT_EQ(!sink.received().empty(), c.asked);
        if (c.asked) {
            EXPECT_EQ(sink.received().front().id, 118u);
            EXPECT_EQ(sink.received().front().message.style, 0x24u);
        }
        EXPECT_EQ(logind.calls(), QByteArray(c.rebooted ? "Reboot 0\n" : ""));
    }
    EXPECT_EQ(log().count(QStringLiteral("Install\tSetup\tReboot required!\t\r\n")), 2);
}

TEST_F(SetupRestartTest, RestartNowAsksUnlessSilent)
{
    PrivateLogind logind;
    ASSERT_TRUE(logind.ok());
    {
        MessageSink sink({7});
        EXPECT_FALSE(SetupRestart::RestartNow(false));
        ASSERT_EQ(sink.received().size(), 1u);
        EXPECT_EQ(sink.received()[0].id, 118u);
        EXPECT_EQ(sink.received()[0].message.style, 0x34u);
    }
    EXPECT_EQ(logind.calls(), QByteArray());
    MessageSink sink;
    EXPECT_TRUE(SetupRestart::RestartNow(true));
    EXPECT_TRUE(sink.received().empty());
    EXPECT_EQ(logind.calls(), QByteArray("Reboot 0\n"));
}

TEST_F(SetupRestartTest, RestartAndResumeWritesTheEntryWithoutSecrets)
{
    PrivateLogind logind;
    ASSERT_TRUE(logind.ok());
    MessageSink sink({6});
    EXPECT_TRUE(SetupRestart::RestartAndResume(false, L"Demo Suite", L"/media/setup",
                                               L"/Q /I setup.ini /auth SECRET-TOKEN /sid SECRET-SESSION"));
    EXPECT_EQ(sink.received().front().id, 116u);
    EXPECT_EQ(logind.calls(), QByteArray("Reboot 0\n"));
    const QByteArray entry = TestEnv::readFile(RunOnceEntry::PathFor(L"Demo Suite"));
    EXPECT_TRUE(entry.contains("Exec=/media/setup /Q /I setup.ini\n")) << entry.toStdString();
    EXPECT_FALSE(entry.contains("SECRET"));
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Setup\tDemo Suite\tWill restart automatically.\t\r\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));

    // A restart that cannot be started still leaves the entry, and says so.
    RunOnceEntry::Remove(L"Demo Suite");
    PrivateLogind refusing("no");
    ASSERT_TRUE(refusing.ok());
    EXPECT_FALSE(SetupRestart::RestartAndResume(true, L"Demo Suite", L"/media/setup", L"/Q"));
    EXPECT_TRUE(QFileInfo::exists(RunOnceEntry::PathFor(L"Demo Suite")));
}

}  // namespace
