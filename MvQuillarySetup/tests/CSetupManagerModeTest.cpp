/*
 * Runs the setup manager over small setup INIs and checks what initialisation, mode switches and
 * the pre-install return, show and offer. Most cases are rows of one table: runRow resets the
 * shared state, prepares the user's answers in a message sink, builds the setup, checks Initialize
 * and then passes the live manager to the row's lambda. The lambdas rely on that order, since they
 * call SetSetupMode and PreInstall on a manager that has already been through Initialize. A
 * separate test edits a package's list of global properties and reads back which launch-mode
 * values reached the product.
 */
#include "ManagerInitSupport.h"

#include "log/CLog.h"
#include "prereq/RequirementChecks.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using S = Setup::tagINSTALLSTATE;

std::string narrow(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

const QString kPre = QStringLiteral("prereq/prereq.msi");
const QString kShared = QStringLiteral("shared/shared.msi");

// A package of the fixture's prerequisite built by wixl alone: it lacks the
// table the engine runs to prepare an installer session.
QString packageWithoutSessionTable()
{
    // Kept for the whole process, so wixl runs once after a success. A failed build leaves it
    // empty: the caller gets an empty path and the next call tries again.
    static QString built;
    if (!built.isEmpty()) return built;
    const QString work = TestEnv::root() + QLatin1String("/no-sequence");
    QDir().mkpath(work);
    TestEnv::writeFile(work + QLatin1String("/core.txt"), "core\n");
    TestEnv::writeFile(work + QLatin1String("/tools.dat"), QByteArray(2048, 't'));
    QFile::copy(SetupFixtures::sourceFolder() + QLatin1String("/prereq.wxs"), work + QLatin1String("/prereq.wxs"));
    const QString out = work + QLatin1String("/nosequence.msi");
    const TestEnv::ProcessResult r =
        TestEnv::run(QStringLiteral("wixl"), {QStringLiteral("-o"), out, work + QLatin1String("/prereq.wxs")}, 60000);
    // The path is kept only if wixl succeeded and the file is really there.
    if (r.exitCode == 0 && QFile::exists(out)) built = out;
    return built;
}

// The product section over a package given by its full path.
QString sectionAt(const QString& name, const QString& package, const QString& extra = QString())
{
    // The three-argument arg() replaces all markers in one pass, so a percent sign in the path or
    // in extra is not expanded again. With the name APP, %1 gives both [APP] and PRODUCT_NAME=APP.
    // The extra keys come last and still belong to this section, so they bring their own line
    // ends.
    return QStringLiteral("[%1]\r\nPRODUCT_NAME=%1\r\nEXE_PATH=%2\r\nACTION=INSTALL\r\n%3").arg(name, package, extra);
}

// The rows fill this by position, so the order of the fields matters.
struct ModeRow {
    const char* name;
    QString ini;
    std::wstring commandLine;
    std::vector<int> answers;  // the user's answers, in order
    // Expected return value of Initialize, with initResult the GetResult straight after it: a
    // refused setup has false and 1633, one that goes on has true and 0. Results of later steps
    // are checked in then.
    bool initialized;
    unsigned initResult;
    // After initialisation: what is done and checked.
    std::function<void(InitSetup&, MessageSink&)> then;
};

// An ASSERT that fails in here leaves only this function, so the remaining rows still run.
void runRow(const ModeRow& row, int index)
{
    // Puts the row's name into each failure message, those from its lambda included.
    SCOPED_TRACE(row.name);
    // This and the next resets belong to no manager, so they are done before the setup is built;
    // otherwise a row could depend on the rows run before it.
    MsgUtil::setDefaultSetupResPath(L"en-US");
    ResetPrerequisiteChecks();
    // Created before the setup so that it catches messages sent during initialisation, and
    // destroyed after it.
    MessageSink sink(row.answers);
    clearInstalled();
    // The index gives each row a setup name of its own, from mode-0 on.
    InitSetup setup(QStringLiteral("mode-%1").arg(index), row.ini, row.commandLine);
    ASSERT_TRUE(setup.readerOk);
    EXPECT_EQ(setup.manager->Initialize(), row.initialized);
    EXPECT_EQ(setup.manager->GetResult(), row.initResult);
    // Calling an empty std::function throws, so a row without later steps needs this test.
    if (row.then) row.then(setup, sink);
}

// Gives 0 when nothing was shown, so a comparison with an expected style fails cleanly instead of
// reading the back of an empty list.
unsigned styleOfLast(const MessageSink& sink)
{
    return sink.received().empty() ? 0u : sink.received().back().message.style;
}

}  // namespace

// The setup modes over setup INIs: the requirement checks that initialisation
// runs (a blocking failure refuses the setup with 1633, a warning is shown
// and the setup goes on), the .NET check that only the check-free mode
// switch and the pre-install make, the products each mode offers, the
// launch-mode properties, and the pre-install's results.
TEST(CSetupManagerModeTest, SetupModesCheckOfferAndPreInstall)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    const QString app = productSection(QStringLiteral("APP"), kPre);
    // Has no section header of its own, so it must follow the [SETUP] keys directly, before app or
    // dotnet opens another section.
    const QString seq = QStringLiteral("EXE_SEQUENCE=APP\r\n");
    const QString dotnet = QStringLiteral("[DOTNET]\r\nVC_PARAM=4.5.0\r\nEXE_PATH=dotnet\\setup.exe\r\n");
    const std::vector<ModeRow> rows = {
        {"an operating-system requirement not met blocks", QStringLiteral("[SETUP]\r\nOSMAJVER=99\r\n") + seq + app, L"/I setup",
         {}, false, 1633,
         [](InitSetup& s, MessageSink& sink) {
             // Exactly one message is shown, and its style 16 is the message box's error icon with
             // an OK button. After the refusal APP is not on offer, although EXE_SEQUENCE names
             // it.
             ASSERT_EQ(sink.received().size(), 1u);
             EXPECT_EQ(sink.received()[0].id, 0u);
             EXPECT_EQ(styleOfLast(sink), 16u);
             EXPECT_EQ(s.manager->FindProduct(L"APP"), nullptr);
         }},
        {"a graphics requirement that fails warns", QStringLiteral("[SETUP]\r\nTESSOR_XML_FILE=none.xml\r\n") + seq + app,
         L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink& sink) {
             // (The rule file's absence is reported first.)
             ASSERT_FALSE(sink.received().empty());
             // Looks at the last message only, because another one comes before it. Style 48 is
             // the warning icon, and APP is still offered afterwards.
             EXPECT_EQ(sink.received().back().id, 0u);
             EXPECT_EQ(styleOfLast(sink), 48u);
             EXPECT_NE(s.manager->FindProduct(L"APP"), nullptr);
         }},
        {"the .NET check waits for the check-free switch", QStringLiteral("[SETUP]\r\n") + seq + app + dotnet, L"/I setup", {1},
         true, 0,
         [](InitSetup& s, MessageSink& sink) {
             EXPECT_TRUE(sink.received().empty());  // initialisation runs the system checks only
             EXPECT_FALSE(s.manager->SetSetupMode(1, false));
             ASSERT_EQ(sink.received().size(), 1u);
             // 0x11 is the error icon, 0x10, plus the OK and Cancel buttons, 0x01. The row's
             // answer 1 is OK.
             EXPECT_EQ(styleOfLast(sink), 0x11u);
             ASSERT_EQ(sink.received()[0].message.values.size(), 1u);
             // Only the end of the inserted value is compared: with the language en-US it would be
             // " /promptrestart /en-US".
             const std::wstring link = sink.received()[0].message.values[0];
             const std::wstring suffix = L" /promptrestart /" + s.manager->GetLanguage();
             // Without this the unsigned subtraction below would wrap for a short value and substr
             // would throw.
             ASSERT_GE(link.size(), suffix.size());
             EXPECT_EQ(link.substr(link.size() - suffix.size()), suffix) << narrow(link);
             EXPECT_EQ(s.manager->GetResult(), 1603u);  // answered OK
             // The pre-install makes it too.
             EXPECT_EQ(s.manager->PreInstall(), 1603u);
         }},
        {"the .NET prompt cancelled", QStringLiteral("[SETUP]\r\n") + seq + app + dotnet, L"/I setup", {2}, true, 0,
         [](InitSetup& s, MessageSink&) {
             // Answer 2 is Cancel. Both answers refuse the switch and differ only in the result:
             // OK leaves 1603, Cancel 1633.
             EXPECT_FALSE(s.manager->SetSetupMode(1, false));
             EXPECT_EQ(s.manager->GetResult(), 1633u);
         }},
        {"a deployment makes no .NET check", QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\n") + seq + app + dotnet, L"/I setup", {},
         true, 0,
         [](InitSetup& s, MessageSink& sink) {
             // PLATFORM=x86 is the only difference from the INI of the two rows above, and it puts
             // the manager into mode 4. The DOTNET section is still there but brings no prompt.
             EXPECT_EQ(s.manager->GetSetupMode(), 4);
             EXPECT_EQ(s.manager->PreInstall(), 0u);
             EXPECT_TRUE(sink.received().empty());
         }},
        {"a pre-install that can start", QStringLiteral("[SETUP]\r\n") + seq + app, L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink&) {
             EXPECT_EQ(s.manager->PreInstall(), 0u);
             // A plain pre-install ends in state 2; the next row has the same INI, and its /U
             // alone makes that state 1.
             EXPECT_EQ(s.manager->GetRunState(), 2);
             EXPECT_EQ(s.manager->installationList().size(), 1u);
         }},
        {"a custom installation", QStringLiteral("[SETUP]\r\n") + seq + app, L"/I setup /U", {}, true, 0,
         [](InitSetup& s, MessageSink&) {
             EXPECT_EQ(s.manager->PreInstall(), 0u);
             EXPECT_EQ(s.manager->GetRunState(), 1);
         }},
        {"an empty installation list", QStringLiteral("[SETUP]\r\n") + seq + productSection(QStringLiteral("APP"), kPre).replace("ACTION=INSTALL", "ACTION=NO"),
         L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink&) {
             const QString log = s.folder + QLatin1String("/setup.log");
             // Opened before the pre-install, whose product states are read back below.
             CLog::Instance().OpenWithPath(ws(log));
             EXPECT_EQ(s.manager->PreInstall(), 1603u);
             // The file is read through a second handle, so buffered text has to be written out
             // first.
             CLog::Instance().Flush();
             QFile file(log);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             const QByteArray bytes = file.readAll();
             // The log is UTF-16, two bytes to a unit, so the length in units is half the byte
             // count.
             const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
             EXPECT_TRUE(text.contains(QLatin1String("APP\t: \tINSTALLSTATE_NOT_INSTALLED"))) << text.toStdString();
             // The log is one instance for the whole process, so it is closed before the next row
             // runs.
             CLog::Instance().Close();
         }},
        {"a product whose session cannot be prepared",
         QStringLiteral("[SETUP]\r\nUI_SEQUENCE=APP\r\n") + seq + sectionAt(QStringLiteral("APP"), packageWithoutSessionTable()),
         L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink& sink) {
             // Messages from initialisation may already be there, so only a growing count shows
             // that the pre-install reported something.
             const size_t before = sink.received().size();
             EXPECT_EQ(s.manager->PreInstall(), 1603u);
             ASSERT_GT(sink.received().size(), before);
             EXPECT_NE(sink.lastText().find(L"APP could not be initialized."), std::wstring::npos) << narrow(sink.lastText());
         }},
        {"the platform gone by the pre-install", QStringLiteral("[SETUP]\r\nPLATFORM=x64\r\nSETUP_TYPE=1\r\n") + seq + app,
         L"/I setup", {}, false, 1633,
         [](InitSetup& s, MessageSink& sink) {
             // No x64 folder: refused at initialisation and again by the pre-install.
             EXPECT_EQ(s.manager->PreInstall(), 1603u);
             EXPECT_EQ(sink.received().back().id, 279u);
         }},
        {"install types by mode", QStringLiteral("[SETUP]\r\nEXE_SEQUENCE=ANY;DEPLOY;DEPLOYTOOLS;TOOLS\r\n") + productSection(QStringLiteral("ANY"), kPre)
             + productSection(QStringLiteral("DEPLOY"), kShared, QStringLiteral("INSTALL_TYPE=2\r\n"))
             + productSection(QStringLiteral("DEPLOYTOOLS"), kShared, QStringLiteral("INSTALL_TYPE=6\r\n"))
             + productSection(QStringLiteral("TOOLS"), kShared, QStringLiteral("INSTALL_TYPE=4\r\n")),
         L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink&) {
             // Reads the manager's list afresh at each call, since a mode switch changes it, and
             // keeps the list's order in the string.
             auto names = [&] {
                 std::string out;
                 for (CProduct* p : s.manager->list(CSetupManager::PRODUCTS)) out += narrow(p->GetName()) + ";";
                 return out;
             };
             EXPECT_EQ(names(), "ANY;");
             ASSERT_TRUE(s.manager->SetSetupMode(4, false));
             // INSTALL_TYPE works as a set of bits: 2 is offered in mode 4, 4 in mode 7, and 6,
             // being 2 + 4, in both. ANY has no such key and is offered in modes 1 and 4, but not
             // in 7.
             EXPECT_EQ(names(), "ANY;DEPLOY;DEPLOYTOOLS;");
             EXPECT_EQ(s.manager->GetGlobalMsiProperties().at(L"MLVN_LAUNCH_MODE"), L"MINIMAL_DEPLOYMENT");
             ASSERT_TRUE(s.manager->SetSetupMode(7, false));
             EXPECT_EQ(names(), "DEPLOYTOOLS;TOOLS;");
             EXPECT_EQ(s.manager->GetGlobalMsiProperties().at(L"MLVN_LAUNCH_MODE"), L"TOOLS");
             // Back to mode 1: its products were deleted on the way and are made afresh.
             ASSERT_TRUE(s.manager->SetSetupMode(1, false));
             EXPECT_EQ(names(), "ANY;");
             EXPECT_EQ(s.manager->GetGlobalMsiProperties().at(L"MLVN_LAUNCH_MODE"), L"STANDALONE");
             EXPECT_TRUE(s.manager->SetSetupMode(0, true));  // no mode: nothing changes
             EXPECT_EQ(s.manager->GetSetupMode(), 1);
         }},
        {"a product of the other platform is not made", QStringLiteral("[SETUP]\r\nEXE_SEQUENCE=APP;P64\r\n") + app
             + productSection(QStringLiteral("P64"), QStringLiteral("p64/product64.msi"), QStringLiteral("PLATFORM=x86\r\n")),
         L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink&) {
             // A place in EXE_SEQUENCE and a section of its own are not enough for P64. Dropping
             // it neither fails the initialisation nor affects APP.
             EXPECT_NE(s.manager->FindProduct(L"APP"), nullptr);
             EXPECT_EQ(s.manager->FindProduct(L"P64"), nullptr);
         }},
        {"INSTALL_SEQUENCE naming a product outside EXE_SEQUENCE", QStringLiteral("[SETUP]\r\nINSTALL_SEQUENCE=APP;EXTRA\r\n") + seq + app
             + productSection(QStringLiteral("EXTRA"), kShared),
         L"/I setup", {}, true, 0,
         [](InitSetup& s, MessageSink&) { EXPECT_EQ(s.manager->FindProduct(L"EXTRA"), nullptr); }},
    };
    for (size_t i = 0; i < rows.size(); ++i) runRow(rows[i], int(i));
}

// The launch-mode properties reach the products whose package lists them
// as global properties.
TEST(CSetupManagerModeTest, ProductsReceiveTheLaunchModeProperties)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MessageSink sink;
    clearInstalled();
    const QString package = TestEnv::root() + QLatin1String("/launch-mode.msi");
    // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail. A copy
    // is used because the package is changed below and the fixture's own must stay as it is.
    QFile::remove(package);
    ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/main/main.msi"), package));
    // The copy takes over the permissions of its source; msibuild needs to write to it even if the
    // fixture is read-only.
    QFile::setPermissions(package, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Done before the setup is built, so that the manager reads the changed list. It names the
    // three launch properties expected below and leaves out MLVN_RUNNING_FROM_ADMIN.
    ASSERT_EQ(TestEnv::run(QStringLiteral("msibuild"),
                           {package, QStringLiteral("-q"),
                            QStringLiteral("UPDATE `Property` SET `Value`='INSTALLDIR;MLVN_LAUNCH_MODE;MUILANG;MLVN_OEMPREINSTALL' "
                                           "WHERE `Property`='MLVN_GLOBAL_PROP_LIST'")})
                  .exitCode,
              0);
    // The expected values come from here: fr-fr from SETUP_LANGUAGES, and 1 from the
    // /OemPreinstall switch.
    InitSetup setup(QStringLiteral("mode-launch"),
                    QStringLiteral("[SETUP]\r\nSETUP_LANGUAGES=fr-fr\r\nUI_SEQUENCE=APP\r\nEXE_SEQUENCE=APP\r\n") + sectionAt(QStringLiteral("APP"), package),
                    L"/I setup /OemPreinstall");
    ASSERT_TRUE(setup.manager->Initialize());
    CProduct* p = setup.manager->FindProduct(L"APP");
    ASSERT_NE(p, nullptr);
    auto property = [&](const wchar_t* name) {
        wchar_t buffer[64] = {};
        unsigned size = 64;
        return p->GetProperty(name, buffer, size) ? std::wstring(buffer) : std::wstring(L"<none>");
    };
    EXPECT_EQ(property(L"MLVN_LAUNCH_MODE"), L"STANDALONE");
    EXPECT_EQ(property(L"MUILANG"), L"fr-fr");
    EXPECT_EQ(property(L"MLVN_OEMPREINSTALL"), L"1");
    EXPECT_EQ(property(L"MLVN_RUNNING_FROM_ADMIN"), L"<none>");  // not listed by the package
}
