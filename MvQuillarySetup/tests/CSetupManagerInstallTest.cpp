/*
 * Drives a CSetupManager that is never initialised: products are made by hand and passed to
 * Install or Rollback, and the results are judged by return codes and by the progress messages
 * sent back. The fixture's callback turns each message into a string in one ordered list, so a
 * test compares the whole exchange, starts and ends included. SetUp also writes the development CA
 * into the suite's configuration, so that the programs signed here can verify. The quiet-uninstall
 * test instead goes through registry keys and copied programs, and reads what ran from the
 * argument files left beside them.
 */
#include "manager/CSetupManager.h"

#include "TestEnv.h"
#include "SuiteConfig.h"
#include "install/ProgressMessage.h"
#include "product/CProduct.h"
#include "registry/CRegistry.h"
#include "util/SystemUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// What the manager sends, as "<type> <text> <field4>".
struct Sent {
    // In order of arrival and not cleared between calls, so a test with two calls expects the
    // messages of both.
    std::vector<std::string> lines;
    // Static, so that it can be registered as a plain callback; the context is the Sent given at
    // registration. A null text becomes empty but the space stays, and field4 is added only when
    // there is a record: "0 " has neither, "2 BAD 0" has both.
    static void record(void* context, int type, uint32_t, const wchar_t* text, ProgressMessage* record, int*)
    {
        auto* self = static_cast<Sent*>(context);
        self->lines.push_back(std::to_string(type) + " " + (text ? QString::fromWCharArray(text).toStdString() : "") +
                              (record ? " " + std::to_string(record->field4) : ""));
    }
};

class CSetupManagerInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<CSetupManager>(nullptr, nullptr);
        m_manager->AddProgressCallback(&Sent::record, &m_sent);
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QStringLiteral("/ca.cert.pem"));
        // Writes the setting to the file at once instead of leaving it to the destructor.
        config.sync();
    }
    // A derived product of the manager (deleted with the installation list).
    CProduct* product(const std::wstring& name, const std::wstring& package)
    {
        // A product that is not put on the installation list stays with the caller, as in the
        // rollback test, which holds it in a unique_ptr.
        auto* p = new CProduct(m_manager.get(), nullptr);
        p->m_isDerived = true;
        p->m_name = name;
        p->m_displayName = name;
        p->m_localPackage = true;
        p->m_packagePath = package;
        // The length test comes first because size() - 4 is unsigned and would wrap for a shorter
        // path. The comparison is case-sensitive: "/nowhere/bad.msi" counts as an MSI,
        // "/nowhere/tool.exe" does not.
        p->m_isMsi = package.size() > 4 && package.substr(package.size() - 4) == L".msi";
        return p;
    }
    // Writes a detached DER signature beside the file, so uninstall.exe gets uninstall.exe.p7s.
    // The -binary option keeps openssl from converting line endings, which would change the bytes
    // that are signed. The CA certificate included is the one SetUp configures as the bundle.
    bool sign(const QString& file) const
    {
        const QString certs = QStringLiteral(QUILLARY_DEV_CERT_DIR);
        return TestEnv::run(QStringLiteral("openssl"),
                            {"cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", file, "-signer",
                             certs + "/codesign.cert.pem", "-inkey", certs + "/codesign.key.pem", "-outform", "DER",
                             "-out", file + ".p7s", "-certfile", certs + "/ca.cert.pem"})
                   .exitCode == 0;
    }
    // Declared before m_manager and so destroyed after it: the manager holds this address as its
    // callback context.
    Sent m_sent;
    std::unique_ptr<CSetupManager> m_manager;
};

TEST_F(CSetupManagerInstallTest, AnEmptyInstallationListStillFramesTheRun)
{
    EXPECT_EQ(m_manager->Install(), 0u);
    EXPECT_EQ(m_sent.lines, (std::vector<std::string>{"0 ", "1 "}));
    EXPECT_EQ(m_manager->GetRunState(), 4);
}

// A language pack whose parent is not installed fails the run (1603), not
// a success of the last result recorded.
TEST_F(CSetupManagerInstallTest, ALanguagePackWithoutItsParentFailsTheRun)
{
    CProduct* parent = product(L"MAIN", L"/nowhere/main.msi");
    // Neither present nor about to be installed, so nothing in this run can supply the parent the
    // pack needs.
    parent->m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
    parent->m_installAction = Setup::INSTALLSTATE_NOT_INSTALL;
    CProduct* pack = product(L"MAIN_de-de", L"/nowhere/lp.msi");
    pack->m_isLangPackProduct = true;
    pack->m_parent = parent;
    pack->m_installAction = Setup::INSTALLSTATE_INSTALL;
    m_manager->AddToInstallationList(parent, false);
    m_manager->AddToInstallationList(pack, false);
    ASSERT_EQ(m_manager->installationList().size(), 2u);
    EXPECT_EQ(m_manager->Install(), 1603u);
    EXPECT_EQ(m_manager->GetResult(), 1603u);
    EXPECT_EQ(m_sent.lines, (std::vector<std::string>{"0 ", "1 "})) << "nothing was started";
}

// A product code reaches the rollback's installer only as a braced GUID;
// a program that is no patch wrapper is not rolled back. Either way the
// start has its end.
TEST_F(CSetupManagerInstallTest, RollbackTakesOnlyAProductCode)
{
    std::unique_ptr<CProduct> bad(product(L"BAD", L"/nowhere/bad.msi"));
    // The string begins with a well-formed GUID, so a check of its start alone would accept it.
    // The arguments behind it make the whole value fail with 1639, the Windows Installer code for
    // an invalid command line.
    bad->m_productCode = L"{0B0AD001-0000-4000-8000-000000000001} /i /tmp/evil.msi";
    EXPECT_EQ(m_manager->Rollback(bad.get(), 3), 1639u);
    EXPECT_EQ(bad->GetInstallState(), Setup::INSTALLSTATE_FAILED);
    std::unique_ptr<CProduct> exe(product(L"TOOL", L"/nowhere/tool.exe"));
    EXPECT_EQ(m_manager->Rollback(exe.get(), 4), 0u);
    // The last number is field4: 0 at the start and the rollback's result at the end, hence "4 BAD
    // 1639" against "4 TOOL 0". Messages 5 and 6 carry no record and so no number.
    EXPECT_EQ(m_sent.lines, (std::vector<std::string>{"2 BAD 0", "5 ", "6 ", "4 BAD 1639", "2 TOOL 0", "5 ", "6 ",
                                                      "4 TOOL 0"}));
}

TEST_F(CSetupManagerInstallTest, TheMediaWaitEnds)
{
    MediaData media;
    EXPECT_EQ(m_manager->CheckForMedia(L"E:\\", media, false), 0u) << "no label: no wait";
    media.VolumeLabel = L"NOSUCHDISK";
    // The wait is a static shared by all managers in the process, so it is put back at the end.
    // The checks in between are EXPECTs, which do not leave the test before that happens.
    const int saved = CSetupManager::kMediaWaitMs;
    CSetupManager::kMediaWaitMs = 300;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(m_manager->CheckForMedia(L"E:\\", media, false), 21u);
    // Far above the 300 ms wait, to leave room for a slow machine.
    EXPECT_LT(clock.elapsed(), 5000);
    // Comes last because the manager stays cancelled from here on. The same call that gave 21 now
    // gives 1602.
    m_manager->SetCancelled();
    EXPECT_EQ(m_manager->CheckForMedia(L"E:\\", media, false), 1602u) << "a cancel ends the wait";
    CSetupManager::kMediaWaitMs = saved;
}

// Patch wrappers nothing depends on any more are removed through their
// quiet uninstall command, only when it names the patch's own uninstall
// program and that program verifies; the arguments arrive apart.
TEST_F(CSetupManagerInstallTest, QuietUninstallsRunOnlyTheirOwnCheckedProgram)
{
    // The space in the folder name means a command works only if its quoted path is taken as one
    // piece.
    const QString folder = TestEnv::root() + QStringLiteral("/qpw programs");
    QDir().mkpath(folder);
    const QString own = folder + QStringLiteral("/uninstall.exe");
    const QString other = folder + QStringLiteral("/other.exe");
    const QString unsignedProgram = folder + QStringLiteral("/unsigned.exe");
    for (const QString& p : {own, other, unsignedProgram})
        ASSERT_TRUE(QFile::copy(TestEnv::binDir() + QStringLiteral("/package_standin"), p));
    // Both are signed, so P2 can be refused only for naming another program. P3 names its own
    // program and lacks only the signature.
    ASSERT_TRUE(sign(own));
    ASSERT_TRUE(sign(other));
    struct Patch {
        const wchar_t* name;
        QString quiet;
        QString uninstall;
    };
    // P1 is the one command that may run, and its quoted "a b" has to arrive as a single argument.
    // P4 gives a bare file name without a folder.
    const Patch patches[] = {
        {L"P1", QStringLiteral("\"%1\" /uninstall /quiet \"a b\"").arg(own), QStringLiteral("\"%1\" /uninstall").arg(own)},
        {L"P2", QStringLiteral("\"%1\" /uninstall /quiet").arg(other), QStringLiteral("\"%1\" /uninstall").arg(own)},
        {L"P3", QStringLiteral("\"%1\" /uninstall /quiet").arg(unsignedProgram),
         QStringLiteral("\"%1\" /uninstall").arg(unsignedProgram)},
        {L"P4", QStringLiteral("uninstall.exe /quiet"), QStringLiteral("uninstall.exe")},
    };
    // On 64-bit Windows the uninstall entries of 32-bit programs are kept under Wow6432Node.
    const std::wstring uninstallRoot = std::wstring(SystemUtil::Is64BitOS() ? L"SOFTWARE\\Wow6432Node" : L"SOFTWARE") +
                                       L"\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const Patch& p : patches) {
        CRegistry dependents;
        const std::wstring key = L"SOFTWARE\\Melverin\\QPW\\" + std::wstring(p.name) + L"\\DependentProducts";
        ASSERT_EQ(dependents.Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS), 0u);
        // The two calls report success differently: Create returns 0, Open returns 1.
        ASSERT_EQ(dependents.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS), 1);
        ASSERT_EQ(dependents.SetStringValue(L"{0B0AD0FF-0000-4000-8000-000000000001}", L""), 0u) << "a product that is gone";
        CRegistry entry;
        ASSERT_EQ(entry.Create(HKEY_LOCAL_MACHINE, (uninstallRoot + p.name).c_str(), KEY_ALL_ACCESS), 0u);
        ASSERT_EQ(entry.Open(HKEY_LOCAL_MACHINE, (uninstallRoot + p.name).c_str(), KEY_ALL_ACCESS), 1);
        ASSERT_EQ(entry.SetStringValue(L"QuietUninstallString", p.quiet.toStdWString().c_str()), 0u);
        ASSERT_EQ(entry.SetStringValue(L"UninstallString", p.uninstall.toStdWString().c_str()), 0u);
    }
    // True although only one of the four commands runs: a refused command does not fail the call.
    EXPECT_TRUE(m_manager->DoQpwUninstall());
    // One argument to a line, so splitting at every space would put "a" and "b" on separate lines.
    EXPECT_EQ(TestEnv::readFile(own + QStringLiteral(".args")), QByteArray("/uninstall\n/quiet\na b\n--\n"));
    EXPECT_FALSE(QFile::exists(other + QStringLiteral(".args"))) << "not the patch's own program";
    EXPECT_FALSE(QFile::exists(unsignedProgram + QStringLiteral(".args"))) << "not verified";
    // The gone product's entry is taken off.
    CRegistry dependents;
    ASSERT_TRUE(dependents.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Melverin\\QPW\\P1\\DependentProducts", KEY_READ));
    EXPECT_FALSE(dependents.HasEnumValue());
}

}  // namespace
