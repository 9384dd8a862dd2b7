/*
 * Checks how CProduct turns an INI section, a package, the installed-product store and the setup
 * mode into an install state, an action and messages. Most of the tests are tables whose rows get
 * a fresh manager and product. Where the store matters, it is cleared and seeded before the
 * product is evaluated, because it outlives a row. A product read from an INI must pass Initialize
 * before its state is computed, and the state comes before the action. Other tests skip the INI
 * and set the product's members directly, to isolate one rule.
 */
#include "MessageSink.h"
#include "prereq/PrereqTypes.h"
#include "prereq/ProductChecks.h"
#include "StateTestSupport.h"

#include "TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using S = Setup::tagINSTALLSTATE;

// The first two codes must match what the fixture's package really contains, or seeded products
// would not be recognised as the same product or family. The third is a different product that is
// seeded under the same upgrade code.
const QString kCode = QStringLiteral("{0A11F0C1-0003-4000-8000-000000000001}");
const QString kUpgrade = QStringLiteral("{0A11F0C1-0003-4000-8000-0000000000FF}");
const QString kRelated = QStringLiteral("{0A11F0C1-0003-4000-8000-0000000000AA}");

// One row: what is seeded into the store, the version the package is made to have, the setup mode,
// and the three expected answers. The row names tie the modes to their meaning: 2 is maintenance,
// 3 removal, 4 full deployment and 7 tools mode.
struct StateCase {
    const char* name;
    const wchar_t* section;
    QString installed;  // installed version of the package's own code; empty: not installed
    QString related;    // installed version of another product of its UpgradeCode; empty: none
    std::wstring packageVersion;
    int mode;
    S state, action, admin;
};

// The setup INI of the cases: sections over the fixture's prerequisite
// package (product code kCode, UpgradeCode kUpgrade).
QString stateIni(const QString& package)
{
    // ACTION must stay the last entry here. The QUIET section cuts off the final 16 characters,
    // which are "ACTION=INSTALL" (14) plus the line break (2), and appends its own ACTION=NO.
    const QString common = QStringLiteral("PRODUCT_NAME=State App\r\nEXE_PATH=%1\r\nACTION=INSTALL\r\n").arg(package);
    // The sections share one package and differ by a single key, so a different result can be put
    // down to that key. BLOCKED lists the package's own code beside a foreign one, so that a
    // product can be shown not to block itself.
    return QStringLiteral("[SETUP]\r\nUI_SEQUENCE=APP\r\n[APP]\r\n") + common + QStringLiteral("[REMOVE]\r\n") + common
           + QStringLiteral("REMOVE_PREV_VERSION=YES\r\n[MINOR]\r\n") + common
           + QStringLiteral("MINORUPGRADE_PREV_VERSION=YES\r\n[BLOCKED]\r\n") + common
           + QStringLiteral("BLOCKING_PRODUCTS=%1;{0A11F0C1-0009-4000-8000-000000000009}\r\n").arg(kCode)
           + QStringLiteral("[QUIET]\r\n") + common.left(common.size() - 16) + QStringLiteral("ACTION=NO\r\n");
}

// The install state, action and admin action of a real package against the
// seeded installed-product store, by installed version, package version and
// setup mode. Versions compare as numbers part by part ("2.0.9" is below
// "2.0.10"; "2.0" equals "2.0.0.0").
TEST(CProductStateTest, StateAndActionFollowTheInstalledStoreVersionsAndMode)
{
    const QString fixture = fixtureFolder();
    ASSERT_FALSE(fixture.isEmpty());
    const QString folder = TestEnv::root() + QLatin1String("/state-setup");
    QDir().mkpath(folder);
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                                   stateIni(fixture + QLatin1String("/prereq/prereq.msi")).toUtf8()));
    const std::vector<StateCase> cases = {
        {"nothing installed", L"APP", "", "", L"2.0.1.0", 1, S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_INSTALL,
         S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"nothing installed, tools mode", L"APP", "", "", L"2.0.1.0", 7, S::INSTALLSTATE_NOT_INSTALLED,
         S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"ACTION other than INSTALL", L"QUIET", "", "", L"2.0.1.0", 1, S::INSTALLSTATE_NOT_INSTALLED,
         S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"the same version installed", L"APP", "2.0.1.0", "", L"2.0.1.0", 1, S::INSTALLSTATE_INSTALLED,
         S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"an equal version with fewer parts", L"APP", "2.0", "", L"2.0.0.0", 1, S::INSTALLSTATE_INSTALLED,
         S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"a newer version installed (2.0.10 > 2.0.9)", L"APP", "2.0.10.0", "", L"2.0.9.0", 1,
         S::INSTALLSTATE_INSTALLED, S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"an older version installed (2.0.9 < 2.0.10)", L"APP", "2.0.9.0", "", L"2.0.10.0", 1,
         S::INSTALLSTATE_ANOTHER_VERSION_INSTALLED, S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"an older version installed, removal key", L"REMOVE", "1.0", "", L"2.0.1.0", 1, S::INSTALLSTATE_NOT_INSTALLED,
         S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"an older version installed, minor-upgrade key", L"MINOR", "1.0", "", L"2.0.1.0", 1,
         S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"a related product with a higher version", L"APP", "", "10.0", L"2.0.1.0", 1,
         S::INSTALLSTATE_HIGHER_VERSION_INSTALLED, S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"a related product with a lower version", L"APP", "", "2.0.0.99", L"2.0.1.0", 1,
         S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"a blocking product installed (its own code never blocks)", L"BLOCKED", "", "", L"2.0.1.0", 1,
         S::INSTALLSTATE_BLOCKED, S::INSTALLSTATE_CANT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"maintenance", L"APP", "", "", L"2.0.1.0", 2, S::INSTALLSTATE_INSTALLED, S::INSTALLSTATE_REINSTALL,
         S::INSTALLSTATE_UNKNOWN},
        {"removal", L"APP", "2.0.1.0", "", L"2.0.1.0", 3, S::INSTALLSTATE_INSTALLED, S::INSTALLSTATE_UNINSTALL,
         S::INSTALLSTATE_UNKNOWN},
        {"full deployment", L"APP", "", "", L"2.0.1.0", 4, S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_INSTALL,
         S::INSTALLSTATE_ADMIN_INSTALL},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSink sink;
        // The store is shared by the rows; without this, a product seeded for an earlier row would
        // change the outcome of a later one.
        clearInstalled();
        if (!c.installed.isEmpty()) seedInstalled(kCode, c.installed, kUpgrade);
        if (!c.related.isEmpty()) seedInstalled(kRelated, c.related, kUpgrade);
        // The section is a wide-character pointer, so it is wrapped in a string to compare text
        // rather than addresses. The blocking product is seeded without an upgrade code, which
        // leaves BLOCKING_PRODUCTS as its link to the package.
        if (std::wstring(c.section) == L"BLOCKED")
            seedInstalled(QStringLiteral("{0A11F0C1-0009-4000-8000-000000000009}"), QStringLiteral("1.0"));
        BoundReader reader(folder);
        ASSERT_TRUE(reader.ok());
        StateSetupManager manager;
        manager.mode = c.mode;
        manager.sourceRoot = manager.setupPath = ws(folder + QLatin1Char('/'));
        manager.localPath = ws(TestEnv::root() + QLatin1String("/local/"));
        CDependencyManager deps(&manager);
        CProduct p(c.section, &manager, reader.reader());
        ASSERT_TRUE(p.Initialize()) << p.lastInitStep();
        manager.list = {&p};
        // Set after Initialize, so that nothing read during it can replace the row's version, and
        // before InitInstallState, which weighs this version against the installed ones.
        p.m_productVersion = c.packageVersion;
        EXPECT_TRUE(p.InitInstallState());
        // The action is derived once the state is known. An installed product, for example, ends
        // with NOT_INSTALL in mode 1 but with UNINSTALL in mode 3.
        EXPECT_TRUE(p.InitInstallAction(nullptr));
        EXPECT_EQ(p.GetInstallState(), c.state);
        EXPECT_EQ(p.GetInstallAction(), c.action);
        EXPECT_EQ(p.GetAdminAction(), c.admin);
    }
}

// The messages the states come with.
TEST(CProductStateTest, TheStatesCarryTheirMessages)
{
    const QString fixture = fixtureFolder();
    ASSERT_FALSE(fixture.isEmpty());
    const QString folder = TestEnv::root() + QLatin1String("/state-messages");
    QDir().mkpath(folder);
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                                   stateIni(fixture + QLatin1String("/prereq/prereq.msi")).toUtf8()));
    // The bits are the complete expected message mask, not a subset, so an additional message
    // fails the row too. The two flags tell which upgrade path was taken.
    struct Row {
        const wchar_t* section;
        QString installed, related;
        uint32_t bits;
        bool removeFlag, minorFlag;
    };
    // The package keeps its own version here. An older installed version gives 0x80 without an
    // upgrade key, 0x02 plus the removal flag with REMOVE_PREV_VERSION, and just the minor-upgrade
    // flag, with no message, under MINORUPGRADE_PREV_VERSION. A higher version of a related
    // product gives 0x80 as well.
    const std::vector<Row> rows = {
        {L"APP", "1.0", "", 0x80, false, false},
        {L"REMOVE", "1.0", "", 0x02, true, false},
        {L"MINOR", "1.0", "", 0x00, false, true},
        {L"APP", "", "9.9", 0x80, false, false},
        {L"APP", "2.0.1.0", "", 0x00, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QString::fromWCharArray(r.section).toStdString() + " " + r.installed.toStdString());
        MessageSink sink;
        clearInstalled();
        if (!r.installed.isEmpty()) seedInstalled(kCode, r.installed, kUpgrade);
        if (!r.related.isEmpty()) seedInstalled(kRelated, r.related, kUpgrade);
        BoundReader reader(folder);
        StateSetupManager manager;
        manager.sourceRoot = manager.setupPath = ws(folder + QLatin1Char('/'));
        manager.localPath = ws(TestEnv::root() + QLatin1String("/local/"));
        CProduct p(r.section, &manager, reader.reader());
        ASSERT_TRUE(p.Initialize()) << p.lastInitStep();
        // The messages and flags are already in place after this step; no action has to be
        // computed for them.
        p.InitInstallState();
        EXPECT_EQ(p.GetMessageType(), r.bits);
        EXPECT_EQ(p.m_removePrevVersionFlag, r.removeFlag);
        EXPECT_EQ(p.m_minorUpgradeFlag, r.minorFlag);
    }
}

// A hardware-check warning keeps the action with a silent UI and turns it to
// NOT_INSTALL with an interactive one; an error makes the product
// CANT_INSTALL for good.
TEST(CProductStateTest, HardwareCheckWarningsAndErrors)
{
    struct Row {
        uint32_t status;
        bool silent;
        S state, action;
        uint32_t bits;
    };
    // The expected mask holds the reported status bit and one more: 0x02 becomes 0x06 and 0x80
    // becomes 0xC0. UNKNOWN in the silent row is the action left as it was, since no action has
    // been computed yet.
    const std::vector<Row> rows = {
        {0x02, true, S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_UNKNOWN, 0x06},
        {0x02, false, S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_NOT_INSTALL, 0x06},
        {0x80, false, S::INSTALLSTATE_CANT_INSTALL, S::INSTALLSTATE_CANT_INSTALL, 0xC0},
    };
    for (const Row& r : rows) {
        // The sum labels the rows distinctly: 3 for the silent warning, 2 for the interactive one
        // and 128 for the error.
        SCOPED_TRACE(r.status + r.silent);
        MessageSink sink;
        StateSetupManager manager;
        manager.silent = r.silent;
        manager.hardwarePasses = false;
        manager.hardware.status = r.status;
        manager.hardware.text = L"graphics";
        CProduct p(&manager, nullptr);
        p.m_name = L"HW";
        // There is no INI reader and InitInstallAction is not called, so the action checked below
        // is the one this call leaves behind.
        p.InitInstallState();
        EXPECT_EQ(p.GetInstallState(), r.state);
        EXPECT_EQ(p.GetInstallAction(), r.action);
        EXPECT_EQ(p.GetMessageType(), r.bits);
        // Tries to force an install afterwards. After a hardware error the setter must not lift
        // CANT_INSTALL; the warning rows make no claim about the result.
        p.SetInstallAction(S::INSTALLSTATE_INSTALL);
        if (r.state == S::INSTALLSTATE_CANT_INSTALL) EXPECT_EQ(p.GetInstallAction(), S::INSTALLSTATE_CANT_INSTALL);
    }
}

// Which platforms a package can go to.
TEST(CProductStateTest, PlatformSupportByPackageKindAndTarget)
{
    struct Row {
        bool msi, msp, is64;
        int platform, target;
        bool supported;
    };
    // For an MSI the 64-bit flag decides: a 64-bit one is refused for target 2 and accepted for
    // target 3, while a 32-bit one goes to both. For an MSP the product's platform decides: 3 is
    // refused for target 2, whereas 1 and 2 are accepted.
    const std::vector<Row> rows = {
        {true, false, false, 0, 2, true},  {true, false, true, 0, 2, false}, {true, false, true, 3, 3, true},
        {true, false, false, 2, 3, true},  {true, false, false, 2, 2, true}, {false, true, false, 3, 2, false},
        {false, true, false, 1, 2, true},  {false, true, false, 2, 2, true},
    };
    for (const Row& r : rows) {
        StateSetupManager manager;
        manager.platform = r.target;
        CProduct p(&manager, nullptr);
        p.m_isMsi = r.msi;
        p.m_isMsp = r.msp;
        p.m_is64BitPackage = r.is64;
        p.m_platform = r.platform;
        EXPECT_EQ(p.IsPlatformSupported(), r.supported) << r.msi << r.is64 << r.platform << r.target;
    }
    // A program: a 64-bit binary cannot go to an x86 target.
    StateSetupManager manager;
    CProduct program(&manager, nullptr);
    program.m_localPackage = true;
    program.m_packagePath = ws(TestEnv::binDir() + QLatin1String("/pndeltree_standin"));
    // The helper program is taken to have the same bitness as this test, so the expected answer
    // follows the test's pointer size: false in a 64-bit build, true in a 32-bit one.
    EXPECT_EQ(program.IsPlatformSupported(), sizeof(void*) == 4);
    manager.platform = 3;
    EXPECT_TRUE(program.IsPlatformSupported());
    program.m_packagePath = L"/nonexistent/setup.exe";
    // Back to the x86 target, because target 3 accepts the 64-bit helper as well and would prove
    // nothing about an unreadable file.
    manager.platform = 2;
    EXPECT_TRUE(program.IsPlatformSupported()) << "an unreadable binary is not known to be 64-bit";
}

// Setting the product's state also updates its existing language entries, and INSTALLED brings the
// action NOT_INSTALL with it. An empty language name asks for the product itself, and a name
// without an entry yields CANT_INSTALL. The loop runs after that failed lookup, so an entry
// wrongly added by it would be checked too.
TEST(CProductStateTest, LanguageStatesFollowTheProduct)
{
    StateSetupManager manager;
    CProduct p(&manager, nullptr);
    // The entries must exist before SetInstallState, which passes the state on to the languages
    // present at that moment.
    p.m_languageStates[L"en-us"] = {};
    p.m_languageStates[L"de-de"] = {};
    p.SetInstallState(S::INSTALLSTATE_INSTALLED);
    EXPECT_EQ(p.GetInstallState(), S::INSTALLSTATE_INSTALLED);
    EXPECT_EQ(p.GetInstallState(L""), S::INSTALLSTATE_INSTALLED);
    EXPECT_EQ(p.GetInstallState(L"fr-fr"), S::INSTALLSTATE_CANT_INSTALL) << "no pack for that language";
    for (const auto& e : p.m_languageStates) {
        EXPECT_EQ(e.second.installState, S::INSTALLSTATE_INSTALLED);
        EXPECT_EQ(e.second.installAction, S::INSTALLSTATE_NOT_INSTALL);
    }
}

}  // namespace

namespace {

// The prerequisite checks reach a real product through what the product
// layer registers: its section, package path and package properties, and the
// message a failed check leaves on it.
TEST(CProductStateTest, PrerequisiteChecksReachTheProduct)
{
    const QString fixture = fixtureFolder();
    ASSERT_FALSE(fixture.isEmpty());
    const QString folder = TestEnv::root() + QLatin1String("/prereq-access");
    QDir().mkpath(folder);
    const QString package = fixture + QLatin1String("/prereq/prereq.msi");
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"), stateIni(package).toUtf8()));
    MessageSink sink;
    clearInstalled();
    BoundReader reader(folder);
    ASSERT_TRUE(reader.ok());
    StateSetupManager manager;
    manager.sourceRoot = manager.setupPath = ws(folder + QLatin1Char('/'));
    manager.localPath = ws(TestEnv::root() + QLatin1String("/local/"));
    CDependencyManager deps(&manager);
    CProduct p(L"APP", &manager, reader.reader());
    ASSERT_TRUE(p.Initialize()) << p.lastInitStep();

    const PrereqProductAccess& access = Prereq::productAccess();
    // The table holds plain callables that may be unset, so they are tested before the first call;
    // a missing one then stops the test instead of crashing it.
    ASSERT_TRUE(access.getName && access.getExePath && access.getMsiProperty && access.setMessage && access.setAlertUrl);
    EXPECT_EQ(access.getName(&p), L"APP");
    EXPECT_EQ(access.getExePath(&p), p.GetExePath());
    std::wstring code;
    EXPECT_TRUE(access.getMsiProperty(&p, L"ProductCode", code, 260));
    EXPECT_EQ(QString::fromStdWString(code), kCode);
    std::wstring cut;
    // The code is 38 characters long, braces included. It fits a capacity of 260, but with 10 the
    // call must fail rather than hand back a shortened value as a success.
    EXPECT_FALSE(access.getMsiProperty(&p, L"ProductCode", cut, 10)) << "a value longer than the capacity";
    EXPECT_FALSE(access.getMsiProperty(nullptr, L"ProductCode", cut, 260));
    // Message and title are stored under the type number, 128 here, and are read back with the
    // same number.
    access.setMessage(&p, 128, L"needs a newer runtime", L"Runtime");
    EXPECT_EQ(p.GetMessageW(128), L"needs a newer runtime");
    EXPECT_EQ(p.GetMessageTitle(128), L"Runtime");
}

// The sync check finds the installed versions of the product's family by
// the package's upgrade code; one at least as new as the package marks the
// product installed (state 2, action 6), older ones change nothing.
TEST(CProductStateTest, TheSyncCheckFindsInstalledVersionsOfTheFamily)
{
    const QString fixture = fixtureFolder();
    ASSERT_FALSE(fixture.isEmpty());
    const QString folder = TestEnv::root() + QLatin1String("/sync-check");
    QDir().mkpath(folder);
    const QString package = fixture + QLatin1String("/prereq/prereq.msi");
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"), stateIni(package).toUtf8()));
    // The version is read from the package's Property table, so the "same version" row stays an
    // exact match if the fixture is rebuilt with another version.
    const QStringList rows = exportRows(package, QStringLiteral("Property")).value(QStringLiteral("ProductVersion"));
    ASSERT_FALSE(rows.isEmpty());
    const QString packageVersion = rows.first();
    struct Row {
        const char* name;
        QString related;  // installed version of a product of the family; empty: none
        int mode;
        bool returned;
        int state, action;
    };
    // State and action 15 stand for "nothing decided". Deployment mode returns false and leaves 15
    // in both although a newer version is present, so the mode is what keeps that version from
    // counting.
    const std::vector<Row> table = {
        {"nothing of the family", "", 1, true, 15, 15},
        {"an older version", "1.0", 1, true, 15, 15},
        {"the same version", packageVersion, 1, true, 2, 6},
        {"a newer version", "99.0", 1, true, 2, 6},
        {"deployment mode", "99.0", 4, false, 15, 15},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        MessageSink sink;
        clearInstalled();
        // The upgrade code is seeded in lower case while the constant has capitals, so the rows
        // that expect a match also cover letter case.
        if (!r.related.isEmpty()) seedInstalled(kRelated, r.related, kUpgrade.toLower());
        // A product of another family is present in every row with a version above the package's.
        // Were the upgrade code ignored, the first two rows would report an installed product.
        seedInstalled(QStringLiteral("{0A11F0C1-0003-4000-8000-0000000000BB}"), QStringLiteral("99.0"),
                      QStringLiteral("{0A11F0C1-0003-4000-8000-0000000000CC}"));
        BoundReader reader(folder);
        ASSERT_TRUE(reader.ok());
        StateSetupManager manager;
        manager.sourceRoot = manager.setupPath = ws(folder + QLatin1Char('/'));
        manager.localPath = ws(TestEnv::root() + QLatin1String("/local/"));
        CDependencyManager deps(&manager);
        CProduct p(L"APP", &manager, reader.reader());
        ASSERT_TRUE(p.Initialize()) << p.lastInitStep();
        // Both outputs have a defined value before the call, and the rows check what they hold
        // afterwards, for the refused mode too.
        Setup::tagINSTALLSTATE state = Setup::INSTALLSTATE_UNINSTALL, action = Setup::INSTALLSTATE_UNINSTALL;
        wchar_t message[64] = L"", title[64] = L"";
        unsigned capacity = 64;
        // The mode is passed as an argument and the manager keeps its default one. The single
        // capacity of 64 describes both text buffers, so they must stay the same size.
        EXPECT_EQ(MvsyncVerCheck(r.mode, &p, &state, &action, L"", message, title, &capacity), r.returned);
        EXPECT_EQ(int(state), r.state);
        EXPECT_EQ(int(action), r.action);
    }
}

}  // namespace
