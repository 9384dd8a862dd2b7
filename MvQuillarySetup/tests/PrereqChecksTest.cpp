/*
 * Tests the prerequisite checks of the setup: Windows version, registry entries, product codes,
 * .NET, graphics hardware and custom callbacks. A test arranges the machine it wants through the
 * settings file, the registry, the product store, a device table or a setup INI, then runs a check
 * and compares its return value, state or status, action and texts. Texts are compared by resource
 * id through the same loader the checks use. Some checks run once per session, where a session is
 * one reader of the setup INI, so the fixture resets them and a new INI brings a new reader.
 * Process-wide hooks such as the device table path and the product access are put back at the end
 * of the tests that set them.
 */
#include "MessageSink.h"
#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "context/CSetupContext.h"
#include "log/CLog.h"
#include "module/CModule.h"
#include "prereq/ProductChecks.h"
#include "prereq/RequirementChecks.h"
#include "prereq/WindowsVersion.h"
#include "registry/CRegistry.h"
#include "hardware-checks/HwSharedState.h"
#include "msi/MsiProductStore.h"
#include "prereq/DotNetDetect.h"
#include "versionresource/tests/PeVersionFixture.h"

#include "SuiteConfig.h"
#include "encoding/Utf16Codec.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace Setup;

namespace {

// sync writes the value out at once, so that code which opens the settings file for itself finds
// it.
void setSetting(const QString& key, const QVariant& value)
{
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue(key, value);
    config.sync();
}

// The text has the form of a requirement: major.minor.build, then a dot, a semicolon and the
// service pack, so 6.1.7601.;1.0 is Windows 6.1 with service pack 1.
void setWindows(const char* version) { setSetting(QStringLiteral("Setup/WindowsVersion"), QString::fromLatin1(version)); }

// The view is combined into the access mask both when the key is created and when it is opened, so
// both calls reach the same registry view. Create's own result is not looked at; the Open after it
// shows whether the key is there.
void writeString(uint32_t view, const wchar_t* key, const wchar_t* name, const wchar_t* value)
{
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | view);
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | view));
    ASSERT_EQ(reg.SetStringValue(name, value), 0u);
}

// As writeString, but for a check that reads a number: the value is stored as an integer and not
// as text.
void writeDword(uint32_t view, const wchar_t* key, const wchar_t* name, uint32_t value)
{
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | view);
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS | view));
    ASSERT_EQ(reg.SetIntValue(name, value), 0u);
}

// The return value is kept apart from the state because the two differ: a check may return true
// and still report state 1, not met, as with a newer version being required.
struct CheckResult {
    bool returned;
    int state;
    int action;
    std::wstring message;
};

// Runs one check with buffers of 1024 characters and gathers what it wrote. State and action start
// at a value that reads back as 15, and the message as "untouched", so a test can tell a check
// that wrote nothing from one that wrote a result. The title is not handed back.
CheckResult runCheck(ProductCheck check, const wchar_t* parameter, int setupMode = 1)
{
    // A value no check writes marks "nothing written".
    tagINSTALLSTATE state = INSTALLSTATE_UNINSTALL, action = INSTALLSTATE_UNINSTALL;
    wchar_t message[1024] = L"untouched";
    wchar_t title[1024] = L"";
    unsigned capacity = 1024;
    const bool r = check(setupMode, nullptr, &state, &action, parameter, message, title, &capacity);
    return {r, int(state), int(action), message};
}

class PrereqChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts are loaded by id in the tests, so the resource language has to be set
        // before any of them runs.
        MsgUtil::setDefaultSetupResPath(L"en-US");
        // The checks that run once keep their answer beyond a single test, and without this an
        // earlier test's answer could be given here.
        ResetPrerequisiteChecks();
        m_media = TestEnv::root() + QLatin1String("/media/");
        QDir().mkpath(m_media);
    }

    // A setup INI in the media folder, read through a reader of the context.
    void useIni(const QString& text)
    {
        // The INI is rewritten under the same path, so sections cached from the former text have
        // to go first.
        CIniReader::clearSectionCacheForTests();
        ASSERT_TRUE(TestEnv::writeFile(m_media + QLatin1String("setup.ini"), text.toUtf8()));
        CSetupContext* ctx = CSetupContext::Instance();
        m_cmd.Parse(L"/I setup");
        // The context is given the address of a fixture member, so it may use the command line
        // only while this fixture lives.
        ctx->commandLine = &m_cmd;
        ctx->setupFileName = L"setup.exe";
        ctx->setupFolder = ctx->sourceFolder = m_media.toStdWString();
        ctx->uiLanguage = L"en-US";
        // A new reader stands for a new session. It is built before the assignment frees the
        // former one, so the two have different addresses.
        m_reader = std::make_unique<CIniReader>();
        // Keeps the waits between attempts short when a file cannot be read.
        m_reader->setRetryDelayMs(1);
        ASSERT_TRUE(m_reader->Initialize(ctx));
        // The fixture keeps ownership of the reader; the next call of useIni replaces it and sets
        // this pointer anew.
        ctx->configReader = m_reader.get();
    }

    QString m_media;
    CmdLineInfo m_cmd;
    std::unique_ptr<CIniReader> m_reader;
};

TEST_F(PrereqChecksTest, OperatingSystemRequirementsGiveTheirResults)
{
    // One row is a running Windows, a requirement and the expected outcome. The running name is
    // given where the message has a place for it.
    struct Case {
        const char* running;
        const wchar_t* required;
        int state;  // 2 met, 1 not met
        unsigned textId;  // the message when not met
        const wchar_t* runningName;
    };
    // The higher of major and minor decides, and the service pack counts only when both are equal:
    // 6.1 without a pack fails against 6.1 with pack 1, while 6.0 passes against 5.2. The text
    // follows the requirement: 210 for 5.0, 212 for 5.0 with a pack, 211 for 5.1, 213 for 5.1 with
    // a pack, and 252 for 6.x, which names no running Windows.
    const Case cases[] = {
        {"6.1.7600.;0.0", L"6.1.7600.;1.0", 1, 252, nullptr},
        {"6.1.7601.;1.0", L"6.1.7600.;1.0", 2, 0, nullptr},
        {"6.1.7601.;1.0", L"6.1.9999.;0.0", 2, 0, nullptr},  // the build is not compared
        {"5.1.2600.;2.0", L"5.1.2600.;3.0", 1, 213, L"Windows XP Service Pack 2"},
        {"5.1.2600.;3.0", L"5.1.2600.;2.0", 2, 0, nullptr},
        {"5.0.2195.;4.0", L"5.1.0.;0.0", 1, 211, L"Windows 2000 Service Pack 4"},
        {"5.0.2195.;0.0", L"5.0.0.;2.0", 1, 212, L"Windows 2000"},
        {"4.0.1381.;6.0", L"5.0.0.;0.0", 1, 210, L"Windows 95 Service Pack 6"},
        {"6.0.6000.;0.0", L"5.2.0.;0.0", 2, 0, nullptr},
        // Numbers, not texts: 10 is above 6, and 6.10 above 6.2.
        {"10.0.19045.;0.0", L"6.2.9200.;0.0", 2, 0, nullptr},
        {"6.2.9200.;0.0", L"6.10.0.;0.0", 1, 252, nullptr},
        {"6.10.0.;0.0", L"6.9.0.;0.0", 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        setWindows(c.running);
        const CheckResult r = runCheck(&OsVerCheck, c.required);
        SCOPED_TRACE(std::string(c.running) + " against " + QString::fromWCharArray(c.required).toStdString());
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.state, c.state);
        // A met requirement goes with action 7, an unmet one with 11.
        EXPECT_EQ(r.action, c.state == 2 ? 7 : 11);
        if (c.state == 2) {
            EXPECT_EQ(r.message, L"untouched");
        } else if (c.runningName) {
            // The name is put into the loaded text in the same way as expected of the check, so
            // the test depends on the id and the name and not on the wording.
            EXPECT_EQ(r.message, FormatStringV(MsgUtil::LoadStringW(c.textId).c_str(), c.runningName));
        } else {
            EXPECT_EQ(r.message, MsgUtil::LoadStringW(c.textId));
        }
    }
}

TEST_F(PrereqChecksTest, CheckOsReadsTheSectionAndADamagedSettingFallsBackToTheDefault)
{
    // Two sections in one INI show that the section name passed in selects the requirement. OLD
    // gives no service pack and no build.
    useIni("[SETUP]\nOSMAJVER=6\nOSMINVER=1\nBUILDNUMBER=7600\nSPMAJVER=1\n[OLD]\nOSMAJVER=6\nOSMINVER=3\n");
    wchar_t message[64] = L"";
    unsigned capacity = 64;
    setWindows("6.1.7600.;1.0");
    EXPECT_TRUE(CheckOS(m_reader.get(), L"SETUP", message, nullptr, &capacity));
    setWindows("6.1.7600.;0.0");
    EXPECT_FALSE(CheckOS(m_reader.get(), L"SETUP", message, nullptr, &capacity));
    // The buffer holds 64 characters, of which one is the terminator, so 63 characters of the text
    // remain.
    EXPECT_EQ(std::wstring(message), MsgUtil::LoadStringW(252).substr(0, 63)) << "cut to the capacity";
    setWindows("six.one");  // not the requirement form: the default 6.2 runs
    EXPECT_TRUE(CheckOS(m_reader.get(), L"SETUP", message, nullptr, &capacity));
    // The default 6.2 passes 6.1 with service pack 1 above because its minor version is higher,
    // but lies below the 6.3 asked for here.
    EXPECT_FALSE(CheckOS(m_reader.get(), L"OLD", message, nullptr, &capacity));
}

TEST_F(PrereqChecksTest, OsRequirementRunsOncePerSessionAndAgainForANewOne)
{
    useIni("[SETUP]\nOSMAJVER=6\nOSMINVER=3\n");
    setWindows("6.1.7601.;1.0");
    RequirementCheckResult first;
    first.configReader = m_reader.get();
    EXPECT_FALSE(CheckForOSRequirements(&first));
    // 128 is bit 7 alone, the bit that later calls in the same session look at.
    EXPECT_EQ(first.status, 128);
    EXPECT_EQ(std::wstring(first.title), MsgUtil::LoadStringW(215));
    setWindows("6.3.9600.;0.0");
    // Windows 6.3 would now meet the requirement, so a false can only come from the remembered run
    // and the status still held in this result.
    EXPECT_FALSE(CheckForOSRequirements(&first)) << "the same session answers from its first run";
    // The reader is the same, so this is still the first session; what differs is the fresh
    // result, whose status has no bit 7.
    RequirementCheckResult cleared;
    cleared.configReader = m_reader.get();
    EXPECT_TRUE(CheckForOSRequirements(&cleared)) << "status without bit 7 passes";

    // A new session (a new reader of the setup INI) tests again.
    useIni("[SETUP]\nOSMAJVER=6\nOSMINVER=3\n");
    RequirementCheckResult next;
    next.configReader = m_reader.get();
    // Set beforehand so that the 0 found afterwards proves that the check ran and cleared it.
    next.status = 128;
    EXPECT_TRUE(CheckForOSRequirements(&next));
    EXPECT_EQ(next.status, 0);
    setWindows("6.1.7601.;1.0");
    // The reset makes the check run again although the reader has not changed; with 6.1 set just
    // before, it now fails.
    ResetPrerequisiteChecks();
    EXPECT_FALSE(CheckForOSRequirements(&next));
}

TEST_F(PrereqChecksTest, RegistryChecksDecideStateAndAction)
{
    const uint32_t v64 = KEY_WOW64_64KEY, v32 = 0;
    // The 64-bit machine keeps 32-bit programs' keys under WOW6432Node.
    writeString(v32, L"SOFTWARE\\Melverin\\Melverin Quillary", L"Version", L"7.10.0");
    // The number 100 serves several rows: 14.0;100 is reached, 14.0;101 is not, and the direct
    // 2015 check passes with 99.
    writeDword(v32, L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", L"Bld", 100);
    writeString(v64, L"SOFTWARE\\Microsoft\\DevDiv\\VC\\Servicing\\11.0\\RuntimeMinimum", L"Version", L"11.0.61030");
    writeString(v64, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version", L"11.0.9600.19180");
    struct Case {
        const char* name;
        ProductCheck check;
        const wchar_t* parameter;
        bool returned;
        int state, action;
    };
    // The prefix has 5 characters, so 58 digits make 63 and 59 make 64. The first is read and
    // merely not met, with a return of true; the second is refused, with a return of false. The
    // language pack parameter has 5 + 60 = 65.
    const std::wstring longParameter = L"14.0;" + std::wstring(58, L'1');  // 63 characters fit
    const std::wstring tooLong = L"14.0;" + std::wstring(59, L'1');        // 64 do not
    const std::wstring langTooLong = L"1033;" + std::wstring(60, L'4');
    // State 2 goes with action 7 in these rows, while state 1 comes with 0, 8 or 11 depending on
    // the check. Versions compare number by number: 7.10.0 meets 7.9 because 10 is above 9, but
    // not 7.10.1. The rows hold pointers into the long strings above, which therefore have to
    // outlive the table.
    const Case cases[] = {
        {"equal version", &MvQuillaryCheck, L"7.10.0", true, 2, 7},
        {"numeric, not text (7.10 > 7.9)", &MvQuillaryCheck, L"7.9", true, 2, 7},
        {"newer required", &MvQuillaryCheck, L"7.10.1", true, 1, 0},
        {"VC 14 build reached", &VCRedistCheckx64, L"14.0;100", true, 2, 7},
        {"VC 14 build missing", &VCRedistCheckx64, L"14.0;101", true, 1, 0},
        {"VC 14 x86 key absent", &VCRedistCheckx86, L"14.0;1", true, 1, 0},
        {"VC 12 is refused", &VCRedistCheckx64, L"12.0;9", false, 1, 0},
        {"no separator", &VCRedistCheckx64, L"14.0", false, 1, 0},
        {"63 characters", &VCRedistCheckx64, longParameter.c_str(), true, 1, 0},
        {"64 characters refused", &VCRedistCheckx64, tooLong.c_str(), false, 1, 0},
        {"VC 11 dispatch", &VCRedistCheckx64, L"11.0;11.0.60000", true, 2, 7},
        {"VC 11 too old", &VCRedistCheckx64, L"11.0;11.0.65000", true, 1, 0},
        {"VC 2015 direct", &VCRedist2015x64check, L"99", true, 2, 7},
        {"IE new enough", &IeVerCheck, L"9.0;IE9", true, 2, 7},
        {"IE too old", &IeVerCheck, L"12;IE12", false, 1, 11},
        {"WMF on later Windows", &WMFCheck, L"", true, 2, 7},
        {"MSXML value missing", &MsxmlVerCheck, L"6.0", true, 1, 8},
        {"glob without its property", &CheckForGlob, L"", true, 1, 8},
        {"no installed version", &VC2012Redistx86check, L"11.0", true, 1, 0},
        {"lang pack parameter refused", &DotnetLangPacksVerCheck, langTooLong.c_str(), false, 1, 8},
    };
    setWindows("6.1.7601.;1.0");
    for (const Case& c : cases) {
        const CheckResult r = runCheck(c.check, c.parameter);
        EXPECT_EQ(r.returned, c.returned) << c.name;
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.action, c.action) << c.name;
    }
}

TEST_F(PrereqChecksTest, CalbrinBlocksOnlyItsOldVersions)
{
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Melverin Calbrin";
    // The same value is overwritten in each round, so the check sees one version at a time. 6.5
    // and 6.0 are blocked; 7.0 leaves state and message as runCheck set them.
    for (const wchar_t* version : {L"6.5", L"6.0", L"7.0"}) {
        writeString(0, key, L"DisplayVersion", version);
        const CheckResult r = runCheck(&CalbrinVerCheck, L"");
        if (std::wstring(version) == L"7.0") {
            EXPECT_EQ(r.state, 15) << "nothing written";
            EXPECT_EQ(r.message, L"untouched");
        } else {
            EXPECT_EQ(r.state, 1);
            EXPECT_EQ(r.action, 11);
            EXPECT_EQ(r.message, MsgUtil::LoadStringW(12));
        }
    }
}

TEST_F(PrereqChecksTest, MsvsyncDoesNothingInSetupModeFour)
{
    // Mode 4 replaces the default setup mode of 1; both values staying at 15 shows that the check
    // returned before writing a result.
    const CheckResult r = runCheck(&MvsyncVerCheck, L"", 4);
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.state, 15);
    EXPECT_EQ(r.action, 15);
}

TEST_F(PrereqChecksTest, HardwareCodesBecomeWarnings)
{
    // The check's codes reach the user as texts: a rule file that is not
    // XML is the "could not be checked" text.
    const QString rules = m_media + QLatin1String("rules.xml");
    // The text breaks off inside a tag, so the parser fails before any rule can be compared with
    // the hardware.
    TestEnv::writeFile(rules, "<Requirement><DeviceInfo");
    int status = 0;
    wchar_t message[1024] = L"", title[1024] = L"";
    unsigned capacity = 1024;
    // The cast compares the codes as unsigned numbers, since they lie above 0x7FFFFFFF.
    EXPECT_EQ(uint32_t(Prereq::RunHardwareCheck(rules.toStdWString(), &status, message, title, &capacity)), 0x8FFF0001u);
    EXPECT_EQ(status, 2);
    // The message has a line break added after the loaded text; the title is the plain text.
    EXPECT_EQ(std::wstring(message), MsgUtil::LoadStringW(1558) + L"\r\n");
    EXPECT_EQ(std::wstring(title), MsgUtil::LoadStringW(1563));

    // A missing feature (depth-bias clamping on Direct3D 9) has texts of its own.
    TestEnv::writeFile(m_media + QLatin1String("devices.json"),
                       "{\"adapters\":[{\"vendorId\":\"10de\",\"d3d9\":{\"caps\":{\"PixelShaderVersion\":\"2.0\"}}}]}");
    QDir().mkpath(TestEnv::root() + QLatin1String("/sys"));
    // The device table takes the place of the real adapters. It lists only a pixel shader version
    // for Direct3D 9, so the depth-bias clamping that the rule asks for is not there.
    Tessor::HWComp::HwSharedState::setTablePathForTests(m_media + QLatin1String("devices.json"));
    TestEnv::writeFile(rules, "<Requirement><DeviceInfo name=\"D3D9\" type=\"HAL\" FL=\"\">"
                              "<DepthBiasClamp>true</DepthBiasClamp></DeviceInfo></Requirement>");
    // Cleared so that the 2 below comes from the second call and not from the first.
    status = 0;
    EXPECT_EQ(uint32_t(Prereq::RunHardwareCheck(rules.toStdWString(), &status, message, title, &capacity)), 0x8FFF0005u);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::wstring(message), MsgUtil::LoadStringW(1561) + L"\r\n");
    EXPECT_EQ(std::wstring(title), MsgUtil::LoadStringW(1566));
    // The path is shared by the whole process; an empty one ends the use of this test's table.
    Tessor::HWComp::HwSharedState::setTablePathForTests({});
}

TEST_F(PrereqChecksTest, GraphicsRequirementRunsOnceAndAMissingFileIsReported)
{
    // The INI names a rule file that is never written to the media folder.
    useIni("[SETUP]\nTESSOR_XML_FILE=missing.xml\n");
    MessageSink sink;
    RequirementCheckResult result;
    result.configReader = m_reader.get();
    EXPECT_FALSE(CheckForGraphicCardRequirements(&result));
    // ASSERT, because the next line reads the last message and needs one to be there.
    ASSERT_EQ(sink.received().size(), 1u);
    EXPECT_NE(sink.lastText().find(L"File does not exist: "), std::wstring::npos);
    EXPECT_TRUE(CheckForGraphicCardRequirements(&result)) << "a failure without bit 7 of the status is not asked again";
    // The count is still 1: the second call neither looked for the file again nor reported it
    // again.
    EXPECT_EQ(sink.received().size(), 1u);
}

// Adds a callback library to the media folder, once with its signature file and once without, so
// that tests can load it through the setup INI.
class CustomCallbackTest : public PrereqChecksTest {
protected:
    void SetUp() override
    {
        // The base part comes first, as it sets m_media and creates the folder that the copies
        // below go into.
        PrereqChecksTest::SetUp();
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        // Names the development CA certificate of the build, so that the signature file beside
        // Callbacks.so can be checked against it.
        config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QLatin1String("/ca.cert.pem"));
        config.sync();
        // The library is loaded from the media folder, so that folder has to be among the allowed
        // ones.
        CModule::setAllowedFolders(m_media.toStdWString());
        CModule::setRetryDelayMs(1);
        const QString built = TestEnv::binDir() + QLatin1String("/libprereq_test_callbacks.so");
        // QFile::copy does not overwrite, so the media folder must not hold these names yet when
        // SetUp runs.
        ASSERT_TRUE(QFile::copy(built, m_media + QLatin1String("Callbacks.so")));
        ASSERT_TRUE(QFile::copy(built + QLatin1String(".p7s"), m_media + QLatin1String("Callbacks.so.p7s")));
        // The same library without a .p7s beside it: the missing signature is the only difference
        // from Callbacks.so.
        ASSERT_TRUE(QFile::copy(built, m_media + QLatin1String("Unsigned.so")));
    }
};

TEST_F(CustomCallbackTest, CallbackStatusesMapToResults)
{
    struct Case {
        const char* param;
        bool result;
        int status;
    };
    // The callback's own answer is chosen by CB_PARAM. 0 passes, 1 and 2 keep their number and
    // fail, 3 becomes 128, which is bit 7, and 7, outside these four, counts as passed with status
    // 0.
    for (const Case& c : {Case{"0", true, 0}, Case{"1", false, 1}, Case{"2", false, 2}, Case{"3", false, 128},
                          Case{"7", true, 0}}) {
        useIni(QStringLiteral("[SETUP]\nCB_SOURCE_II=Callbacks.so\nCB_FUNC=EchoCallback\nCB_PARAM=%1\n"
                              "CB_DESCRIPTION=Checks the widget\n")
                   .arg(QLatin1String(c.param)));
        // Starts at -1, which is none of the expected results, so a status that was never written
        // would show.
        int status = -1;
        wchar_t message[1024] = L"", title[1024] = L"", linkTitle[1024] = L"", link[1024] = L"";
        EXPECT_EQ(CheckCustomCallback(L"SETUP", &status, message, title, linkTitle, link), c.result) << c.param;
        EXPECT_EQ(status, c.status) << c.param;
        // EchoCallback hands its inputs back as texts, which makes them visible here: the language
        // as the title and CB_DESCRIPTION as the message.
        EXPECT_EQ(std::wstring(title), L"en-US") << "the UI language is the first parameter";
        EXPECT_EQ(std::wstring(message), L"Checks the widget");
        EXPECT_EQ(std::wstring(link), L"https://example.invalid/help");
    }
}

TEST_F(CustomCallbackTest, RefusedOrFailingCallbacksReportNothing)
{
    // In turn: a library without a signature, a function the library does not have, a callback
    // that throws, and no library named. In these cases the requirement counts as passed, and the
    // caller's status and message stay as they were.
    for (const char* ini : {"[SETUP]\nCB_SOURCE_II=Unsigned.so\nCB_FUNC=EchoCallback\n",
                            "[SETUP]\nCB_SOURCE_II=Callbacks.so\nCB_FUNC=NoSuchFunction\n",
                            "[SETUP]\nCB_SOURCE_II=Callbacks.so\nCB_FUNC=ThrowingCallback\n",
                            "[SETUP]\nCB_FUNC=EchoCallback\n"}) {
        MessageSink sink;
        useIni(QString::fromLatin1(ini));
        int status = -1;
        wchar_t message[1024] = L"x", title[1024] = L"", linkTitle[1024] = L"", link[1024] = L"";
        EXPECT_TRUE(CheckCustomCallback(L"SETUP", &status, message, title, linkTitle, link)) << ini;
        EXPECT_EQ(status, -1) << ini;
        EXPECT_EQ(std::wstring(message), L"x") << ini;
    }
}

TEST_F(CustomCallbackTest, UnterminatedTextsAreCutAndTheResultIsRemembered)
{
    useIni("[SETUP]\nCB_SOURCE_II=Callbacks.so\nCB_FUNC=UnterminatedCallback\n");
    RequirementCheckResult result;
    result.configReader = m_reader.get();
    EXPECT_FALSE(CheckForCustomCallbackRequirements(&result));
    EXPECT_EQ(result.status, 2);
    // The callback leaves its text without an end; the field of 1024 characters keeps 1023 of them
    // and a terminator.
    EXPECT_EQ(std::wstring(result.message).size(), 1023u);
    // The new INI brings a new reader and so a new session; with parameter 0 the callback now
    // passes, where a remembered answer would still fail.
    useIni("[SETUP]\nCB_SOURCE_II=Callbacks.so\nCB_FUNC=EchoCallback\nCB_PARAM=0\n");
    RequirementCheckResult next;
    next.configReader = m_reader.get();
    EXPECT_TRUE(CheckForCustomCallbackRequirements(&next)) << "a new session calls the callback again";
}

TEST_F(PrereqChecksTest, VcProductCodesAreLookedUpInTheProductStore)
{
    const wchar_t* code = L"{FF66E9F6-83E7-3A3E-AF14-8DE9A809A6A4}";
    // The store has no section for this code yet, so the product counts as absent, with action 8
    // and not the 0 of the version checks.
    EXPECT_EQ(runCheck(&VCx64RedisCheck, code).state, 1);
    EXPECT_EQ(runCheck(&VCx64RedisCheck, code).action, 8);
    // A section named after the product code with one entry is enough for the product to be found.
    ASSERT_TRUE(TestEnv::writeFile(MsiProductStore::storeFile(),
                                   "[{FF66E9F6-83E7-3A3E-AF14-8DE9A809A6A4}]\nProductName=VC runtime\n"));
    // The x86 check finds the same entry that the x64 check looked for above: the product code
    // decides, not the architecture.
    const CheckResult r = runCheck(&VCx86RedisCheck, code);
    EXPECT_EQ(r.state, 2);
    EXPECT_EQ(r.action, 7);
    const CheckResult old = runCheck(&VCRedistCheckx64, L"10.0;{FF66E9F6-83E7-3A3E-AF14-8DE9A809A6A4}");
    EXPECT_EQ(old.state, 2) << "versions below 11 name a product code";
}

TEST_F(PrereqChecksTest, DotNet4IsRequiredOnlyAboveFourAndLinksItsInstaller)
{
    // 4.5 is above 4.0.0, so the framework is asked for. EXE_PATH is relative and has to come back
    // as a link below the source folder.
    useIni("[SETUP]\n[DOTNET]\nVC_PARAM=4.5\nEXE_PATH=DotNet\\dotnetfx45.exe\n");
    int status = -1;
    wchar_t message[1024] = L"", title[1024] = L"", linkTitle[1024] = L"-", link[1024] = L"";
    unsigned capacity = 1024;
    EXPECT_FALSE(CheckForDotNet4(m_reader.get(), &status, message, title, linkTitle, link, &capacity));
    EXPECT_EQ(status, 128);
    EXPECT_EQ(std::wstring(message), MsgUtil::LoadStringW(4));
    EXPECT_EQ(std::wstring(title), MsgUtil::LoadStringW(3));
    EXPECT_NE(std::wstring(link).find(L"dotnetfx45.exe"), std::wstring::npos);
    // rfind with position 0 can match only at the start, so this tests that the link begins with
    // the media folder.
    EXPECT_EQ(std::wstring(link).rfind(m_media.toStdWString(), 0), 0u) << "under the source folder";
    // The preset dash shows that the link title is not written by this check.
    EXPECT_EQ(std::wstring(linkTitle), L"-");

    // A shim of version 4 meets it.
    using namespace PeVersionFixture;
    QByteArray block = versionBlock({{0x0409, 0x04B0}}, {{QStringLiteral("040904b0"), {{"FileVersion", "4"}}}});
    // Offsets 48 and 52 hold the two halves of the fixed file version: 0x00040000 is 4.0 and
    // 0x7E7F0000 is 32383.0, so the shim reads as 4.0.32383.0. That is enough although the INI
    // asks for 4.5.
    put32(block, 48, 0x00040000);
    put32(block, 52, 0x7E7F0000);
    ASSERT_TRUE(TestEnv::writeFile(QString::fromStdWString(DotNet::shimPath()), peWithVersion(block)));
    EXPECT_TRUE(CheckForDotNet4(m_reader.get(), &status, message, title, linkTitle, link, &capacity));
    EXPECT_EQ(status, 0);

    useIni("[SETUP]\n[DOTNET]\nVC_PARAM=4.0.0\n");
    // Without the shim nothing of version 4 is found, so the pass below can only come from the
    // requirement itself.
    QFile::remove(QString::fromStdWString(DotNet::shimPath()));
    EXPECT_TRUE(CheckForDotNet4(m_reader.get(), &status, message, title, linkTitle, link, &capacity))
        << "4.0.0 is not above 4.0.0";
}

// The product layer's part, for the graphics check of one product.
std::wstring productName(CProduct*) { return L"GAME"; }
// Relative to the source folder. Its folder part, Game, is where the rule file named in the INI
// section GAME is looked for.
std::wstring productExePath(CProduct*) { return L"Game/game.msi"; }

TEST_F(PrereqChecksTest, AProductsRuleFileSitsBesideItsPackage)
{
    // Kept so that the last line can put it back, as the access functions are shared by the whole
    // process.
    const PrereqProductAccess registered = Prereq::productAccess();
    PrereqProductAccess access;
    access.getName = &productName;
    access.getExePath = &productExePath;
    Prereq::setProductAccess(access);
    useIni("[SETUP]\n[GAME]\nTESSOR_XML_FILE=hw.xml\n");
    TestEnv::writeFile(m_media + QLatin1String("Game/hw.xml"),
                       "<Requirement><DeviceInfo name=\"D3D11\" type=\"HAL\" FL=\"\"/></Requirement>");
    TestEnv::writeFile(m_media + QLatin1String("devices.json"),
                       "{\"adapters\":[{\"vendorId\":\"10de\",\"d3d11\":{\"featureLevel\":\"11_0\"}}]}");
    QDir().mkpath(TestEnv::root() + QLatin1String("/sys"));
    Tessor::HWComp::HwSharedState::setTablePathForTests(m_media + QLatin1String("devices.json"));
    // Only a non-null pointer to pass along: the two functions above ignore their argument, and
    // the fixture must never be used as a product.
    auto* product = reinterpret_cast<CProduct*>(this);
    int status = 0;
    wchar_t message[1024] = L"", title[1024] = L"";
    unsigned capacity = 1024;
    EXPECT_TRUE(Prereq::CheckProductGraphicCard(product, m_reader.get(), &status, message, title, &capacity));
    TestEnv::writeFile(m_media + QLatin1String("Game/hw.xml"),
                       "<Requirement><DeviceInfo name=\"D3D11\" type=\"SW\" FL=\"\"/></Requirement>");
    // The rule file was rewritten in place and now asks for type SW, which the adapter in the
    // table does not meet; the new answer shows that the file is read again at each call.
    EXPECT_FALSE(Prereq::CheckProductGraphicCard(product, m_reader.get(), &status, message, title, &capacity));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::wstring(title), MsgUtil::LoadStringW(1563));
    Tessor::HWComp::HwSharedState::setTablePathForTests({});
    Prereq::setProductAccess(registered);
}

TEST_F(CustomCallbackTest, TheSetupLogRecordsTheCallAndItsAnswer)
{
    const QString logPath = TestEnv::root() + QLatin1String("/logs/setup.log");
    QDir().mkpath(TestEnv::root() + QLatin1String("/logs"));
    // The log has to be open before the callback runs, or its answer would not be in the file.
    ASSERT_TRUE(CLog::Instance().OpenWithPath(logPath.toStdWString()));
    useIni("[SETUP]\nCB_SOURCE_II=Callbacks.so\nCB_FUNC=EchoCallback\nCB_PARAM=2\nCB_DESCRIPTION=Disk check\n");
    int status = 0;
    wchar_t message[1024] = L"", title[1024] = L"", linkTitle[1024] = L"", link[1024] = L"";
    EXPECT_FALSE(CheckCustomCallback(L"SETUP", &status, message, title, linkTitle, link));
    // Flushed and closed before the file is read back, so that the entry is complete on disk.
    ASSERT_TRUE(CLog::Instance().Flush());
    CLog::Instance().Close();
    // The log is UTF-16LE and has to be decoded before the search. The expected entry has tabs
    // between its columns, gives status 2 as WARNING and ends in CR LF.
    const QString text =
        Utf16Codec::decode(TestEnv::readFile(logPath), Utf16Codec::Encoding::Utf16LE).text;
    EXPECT_TRUE(text.contains(QStringLiteral("\tInstall\tCustomCallback\tInfo\tCustom callback response: Status=2 WARNING "
                                             "Title=en-US Message=Disk check URLTitle=Details "
                                             "URLLink=https://example.invalid/help\r\n")))
        << text.toStdString();
}

}  // namespace
