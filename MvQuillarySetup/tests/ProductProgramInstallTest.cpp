// Program products and update products run for real: a signed copy of a test
// program, and update packages run by the installer program.
#include "InstallTestSupport.h"

#include "SuiteConfig.h"
#include "install/ArgumentSplitter.h"
#include "install/InstallResult.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiProductStore.h"
#include "msi/tests/MsiInstallPackage.h"
#include "roots/KnownFolders.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

using S = Setup::tagINSTALLSTATE;

class ProductProgramInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_certs = QStringLiteral(QUILLARY_DEV_CERT_DIR);
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", m_certs + QLatin1String("/ca.cert.pem"));
        config.sync();
        m_folder = TestEnv::root() + QLatin1String("/program-products");
        QDir().mkpath(m_folder);
        m_marker = m_folder + QLatin1String("/arguments.txt");
        QFile::remove(m_marker);
        manager.localPath = (m_folder + QLatin1String("/local/")).toStdWString();
        manager.sourceRoot = (m_folder + QLatin1Char('/')).toStdWString();
    }
    bool signByVendor(const QString& file)
    {
        return TestEnv::run(QStringLiteral("openssl"),
                            {"cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", file, "-signer",
                             m_certs + "/codesign.cert.pem", "-inkey", m_certs + "/codesign.key.pem", "-outform", "DER",
                             "-out", file + ".p7s", "-certfile", m_certs + "/ca.cert.pem"})
                   .exitCode == 0;
    }
    // A signed copy of the test program at name (unsigned when sign is false).
    QString program(const QString& name, bool sign = true)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile::remove(path);
        QFile::remove(path + QLatin1String(".p7s"));
        EXPECT_TRUE(QFile::copy(KnownFolders::applicationFolder() + QLatin1String("/exit_with"), path));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                        | QFileDevice::ExeOther);
        if (sign) EXPECT_TRUE(signByVendor(path));
        return path;
    }
    QStringList arguments() const
    {
        return QString::fromUtf8(TestEnv::readFile(m_marker)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    CProduct& exeProduct(const QString& path, const QString& params)
    {
        m_product = std::make_unique<CProduct>(&manager, nullptr);
        m_product->m_name = L"TOOL";
        m_product->m_displayName = L"Tool \" & rm -rf /";
        m_product->m_localPackage = true;
        m_product->m_packagePath = path.toStdWString();
        m_product->m_exeParams = params.toStdWString();
        m_product->m_installAction = S::INSTALLSTATE_INSTALL;
        m_product->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
        return *m_product;
    }
    // An update product (the package msi, to install) of setupManager.
    static std::unique_ptr<CProduct> updateProduct(ISetupManager& setupManager, const wchar_t* name, const QString& msi)
    {
        auto u = std::make_unique<CProduct>(&setupManager, nullptr);
        u->m_name = name;
        u->m_isUpdate = true;
        u->m_isMsi = true;
        u->m_localPackage = true;
        u->m_packagePath = msi.toStdWString();
        u->m_installAction = S::INSTALLSTATE_INSTALL;
        return u;
    }
    InstallSetupManager manager;
    QString m_certs, m_folder, m_marker;
    std::unique_ptr<CProduct> m_product;
};

int g_callbackState = 0;
int versionCheck(int, void*, int* state, int*, const wchar_t*, wchar_t*, wchar_t*, unsigned*)
{
    *state = g_callbackState;
    return 0;
}

// The exit code decides the result: 3010 and 1641 always count as success,
// so do the IGNORE_ERROR codes; a version-check callback decides for other
// codes; otherwise the code is the result.
TEST_F(ProductProgramInstall, ExitCodesAreJudgedWhole)
{
    const QString path = program(QStringLiteral("setup.exe"));
    struct Case {
        const char* name;
        QString code;
        std::set<int> ignored;
        VersionCheckCallback callback;
        int callbackState;
        uint32_t result;
        S state;
    };
    const Case cases[] = {
        {"restart required", QStringLiteral("3010"), {}, nullptr, 0, 0, S::INSTALLSTATE_INSTALLED},
        {"restart started", QStringLiteral("1641"), {}, nullptr, 0, 0, S::INSTALLSTATE_INSTALLED},
        {"ignored error", QStringLiteral("5"), {5}, nullptr, 0, 0, S::INSTALLSTATE_INSTALLED},
        {"plain failure", QStringLiteral("7"), {}, nullptr, 0, 7, S::INSTALLSTATE_NOT_INSTALLED},
        {"32-bit failure", QStringLiteral("70000"), {}, nullptr, 0, 70000, S::INSTALLSTATE_NOT_INSTALLED},
        {"success", QStringLiteral("0"), {}, nullptr, 0, 0, S::INSTALLSTATE_NOT_INSTALLED},
        {"callback finds it", QStringLiteral("9"), {}, &versionCheck, S::INSTALLSTATE_INSTALLED, 0, S::INSTALLSTATE_INSTALLED},
        {"callback does not", QStringLiteral("0"), {}, &versionCheck, S::INSTALLSTATE_NOT_INSTALLED, 1603,
         S::INSTALLSTATE_NOT_INSTALLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_marker);
        CProduct& p = exeProduct(path, QLatin1Char('"') + m_marker + QLatin1String("\" ") + c.code);
        p.m_acceptedResults = c.ignored;
        p.m_versionCheckCallback = c.callback;
        g_callbackState = c.callbackState;
        EXPECT_EQ(p.Install(), c.result);
        EXPECT_EQ(p.m_installState, c.state);
        EXPECT_EQ(arguments(), (QStringList{m_marker, c.code}));
    }
}

// Arguments reach the program one by one, never through a shell; the
// folders a user chose go in as written.
TEST_F(ProductProgramInstall, ArgumentsArePassedApartAndNoShellRuns)
{
    const QString path = program(QStringLiteral("setup.exe"));
    ::setenv("QUILLARY_EXE_TEST", "expanded", 1);
    CProduct& p = exeProduct(path, QLatin1Char('"') + m_marker +
                                       QLatin1String("\" 0 \"two words\" ; `touch pwned` $(id) %QUILLARY_EXE_TEST% "
                                                     "\"q\\\"uote\" <INSTALLDIR:x>"));
    p.m_installPath = L"/opt/%QUILLARY_EXE_TEST% dir";
    EXPECT_EQ(p.Install(), 0u);
    EXPECT_EQ(arguments(), (QStringList{m_marker, "0", "two words", ";", "`touch", "pwned`", "$(id)", "expanded",
                                        "q\"uote", "<INSTALLDIR:/opt/%QUILLARY_EXE_TEST% dir>"}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    ::unsetenv("QUILLARY_EXE_TEST");

    // Removal runs the configured command as it stands (its program checked too).
    QFile::remove(m_marker);
    p.m_installAction = S::INSTALLSTATE_UNINSTALL;
    p.m_removePath = (QLatin1Char('"') + path + QLatin1String("\" \"") + m_marker + QLatin1String("\" 3010 /x")).toStdWString();
    p.m_installState = S::INSTALLSTATE_INSTALLED;
    EXPECT_EQ(p.Install(), 0u);
    EXPECT_EQ(p.m_installState, S::INSTALLSTATE_NOT_INSTALLED);
    EXPECT_EQ(arguments(), (QStringList{m_marker, "3010", "/x"}));

    // An action without a command (a repair of a program) starts nothing.
    QFile::remove(m_marker);
    p.m_installAction = S::INSTALLSTATE_REPAIR;
    p.m_installState = S::INSTALLSTATE_INSTALLED;
    EXPECT_EQ(p.Install(), 87u);
    EXPECT_EQ(p.m_installState, S::INSTALLSTATE_INSTALLED);
    EXPECT_FALSE(QFile::exists(m_marker));

    // A command line that does not split runs nothing.
    QFile::remove(m_marker);
    p.m_installAction = S::INSTALLSTATE_INSTALL;
    p.m_exeParams = L"\"unclosed";
    EXPECT_EQ(p.Install(), InstallResult::BadCommandLine);
    EXPECT_FALSE(QFile::exists(m_marker));
}

TEST_F(ProductProgramInstall, UncheckedProgramsNeverRun)
{
    const QString unsigned_ = program(QStringLiteral("unsigned.exe"), false);
    CProduct& p = exeProduct(unsigned_, QLatin1Char('"') + m_marker + QLatin1String("\" 0"));
    EXPECT_EQ(p.Install(), InstallResult::BadSignature);
    EXPECT_FALSE(QFile::exists(m_marker));

    const QString changed = program(QStringLiteral("changed.exe"));
    {
        QFile f(changed);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("tail");
    }
    CProduct& q = exeProduct(changed, QLatin1Char('"') + m_marker + QLatin1String("\" 0"));
    EXPECT_EQ(q.Install(), InstallResult::BadSignature);
    EXPECT_FALSE(QFile::exists(m_marker));

    // A removal command whose program is missing: the not-found error.
    CProduct& r = exeProduct(changed, QString());
    r.m_installAction = S::INSTALLSTATE_UNINSTALL;
    r.m_removePath = (m_folder + QLatin1String("/missing.exe")).toStdWString();
    EXPECT_EQ(r.Install(), 2u);
}

// An update product that is a package goes to the installer program, which
// installs the checked copy of the package; its log is named by the update's
// identifier.
TEST_F(ProductProgramInstall, UpdatePackagesRunThroughTheInstallerProgram)
{
    const MsiInstallPackage::Product oscar{QStringLiteral("{C0000004-0000-4000-8000-000000000001}"), QStringLiteral("oscar"),
                                           QStringLiteral("Oscar Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(m_folder + QLatin1String("/oscar"), oscar, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_TRUE(signByVendor(msi));
    const QString logs = m_folder + QLatin1String("/logs");
    QDir().mkpath(logs);
    struct LogFolderManager : InstallSetupManager {
        std::wstring logFolder;
        std::wstring GetLogFolder() const override { return logFolder; }
    } updateManager;
    updateManager.logFolder = logs.toStdWString();
    const std::unique_ptr<CProduct> update = updateProduct(updateManager, L"{U-1}", msi);
    CProduct& u = *update;
    u.m_displayName = L"../../evil";
    EXPECT_EQ(u.Install(), 0u);
    EXPECT_EQ(MsiProductStore::queryProductState(oscar.productCode), 5);
    EXPECT_TRUE(QFileInfo::exists(logs + QLatin1String("/{U-1}.log")));
    EXPECT_FALSE(QFileInfo::exists(m_folder + QLatin1String("/evil.log")));
    // The package the store records as installed is the package that was checked.
    QString digest;
    MsiProductStore::getProductInfo(oscar.productCode, QStringLiteral("PackageSha256"), digest);
    EXPECT_EQ(digest, QString::fromLatin1(QCryptographicHash::hash(TestEnv::readFile(msi), QCryptographicHash::Sha256).toHex()));
    // A second install of the installed product repairs it.
    EXPECT_EQ(u.Install(), 0u);
    CProduct remove(&manager, nullptr);
    remove.m_isMsi = true;
    remove.m_productCode = oscar.productCode.toStdWString();
    EXPECT_EQ(remove.Uninstall(), 0u);
}

// Without a log folder of the setup's, root's update install logs into root's
// own private folder, never into the temporary folder where another account
// (nobody) put a file of that name first.
TEST_F(ProductProgramInstall, UpdateLogsWithoutALogFolderStayInTheAccountsPrivateFolder)
{
    const MsiInstallPackage::Product papa{QStringLiteral("{C0000005-0000-4000-8000-000000000001}"), QStringLiteral("papa"),
                                          QStringLiteral("Papa Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(m_folder + QLatin1String("/papa"), papa, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_TRUE(signByVendor(msi));
    const QString planted = KnownFolders::tempFolder() + QLatin1String("/{U-2}.log");
    ASSERT_TRUE(TestEnv::writeFile(planted, ""));
    if (::geteuid() == 0) ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    const std::unique_ptr<CProduct> update = updateProduct(manager, L"{U-2}", msi);  // no log folder
    CProduct& u = *update;
    EXPECT_EQ(u.Install(), 0u);
    EXPECT_EQ(QFileInfo(planted).size(), 0);
    const QString own = KnownFolders::privateLogFolder();
    if (::geteuid() == 0) EXPECT_EQ(own, KnownFolders::commonAppData() + QLatin1String("/quillary/Logs"));
    EXPECT_GT(QFileInfo(own + QLatin1String("/{U-2}.log")).size(), 0);
    EXPECT_EQ(QFileInfo(own).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                                              QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup),
              QFileDevice::Permissions());
    CProduct remove(&manager, nullptr);
    remove.m_isMsi = true;
    remove.m_productCode = papa.productCode.toStdWString();
    EXPECT_EQ(remove.Uninstall(), 0u);
}

// A setup that does not run as root installs an update through pkexec, and
// the elevated installer opens the package copy the setup made. Where
// another account (nobody) made the name of the setup account's private
// temporary folder its own first (in a shared temporary folder, where the
// setup cannot move it aside), the copy is never made there, where nobody
// could swap it for a package of its own: the update fails instead.
TEST_F(ProductProgramInstall, AnElevatedUpdateNeverGetsItsPackageFromAFolderOfAnotherAccount)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as two other accounts needs root";
    const unsigned nobody = TestEnv::nobodyUid();
    ASSERT_NE(int(nobody), -1);
    const unsigned user = 4242;  // the setup's account, not root
    const MsiInstallPackage::Product quebec{QStringLiteral("{C0000006-0000-4000-8000-000000000001}"),
                                            QStringLiteral("quebec"), QStringLiteral("Quebec Suite")};
    QString error;
    const QString msi = MsiInstallPackage::build(m_folder + QLatin1String("/quebec"), quebec, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    ASSERT_TRUE(signByVendor(msi));
    TestEnv::openRootToOthers();
    for (const QString& folder : {m_folder, m_folder + QLatin1String("/quebec")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    // The shared temporary folder, and nobody's folder at the name of the
    // user's private one.
    const QString shared = m_folder + QLatin1String("/shared-temp");
    const QString planted = shared + QStringLiteral("/quillary-temp-%1").arg(user);
    ASSERT_TRUE(QDir().mkpath(planted));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), nobody, TestEnv::nobodyGid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);
    // The pkexec stand-in says who owns the folder that holds the copy's
    // folder, and lets the install pass.
    const QString bin = m_folder + QLatin1String("/pkexec-bin");
    const QString asked = m_folder + QLatin1String("/pkexec-asked");
    ASSERT_TRUE(QDir().mkpath(asked));
    ASSERT_EQ(::chmod(QFile::encodeName(asked).constData(), 0777), 0);
    ASSERT_TRUE(TestEnv::writeFile(bin + QLatin1String("/pkexec"),
                                   QStringLiteral("#!/bin/sh\nfor a; do case \"$a\" in *.msi) stat -c %u \"$(dirname \"$(dirname "
                                                  "\"$a\")\")\" >> '%1/owners';; esac; done\nexit 0\n")
                                       .arg(asked)
                                       .toUtf8()));
    ASSERT_EQ(::chmod(QFile::encodeName(bin + QLatin1String("/pkexec")).constData(), 0755), 0);

    const QByteArray oldTemp = qgetenv("TMPDIR"), oldPath = qgetenv("PATH");
    qputenv("TMPDIR", QFile::encodeName(shared));
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    const std::unique_ptr<CProduct> update = updateProduct(manager, L"{U-3}", msi);  // no log folder
    CProduct& u = *update;
    uint32_t result = 0;
    bool asUser = false;
    // On a thread of its own as the user (the ids of one thread only).
    std::thread([&] {
        if (::syscall(SYS_setresgid, user, user, user) != 0 || ::syscall(SYS_setresuid, user, user, user) != 0) return;
        asUser = true;
        result = u.Install();
    }).join();
    qputenv("TMPDIR", oldTemp);
    qputenv("PATH", oldPath);
    ASSERT_TRUE(asUser);
    const QByteArray owners = TestEnv::readFile(asked + QLatin1String("/owners"));
    EXPECT_FALSE(owners.contains(QByteArray::number(nobody))) << "the elevated installer got a package from nobody's folder";
    EXPECT_NE(result, 0u) << "an update without a private folder for its copy is not installed";
    EXPECT_TRUE(QDir(planted).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(ArgumentSplitter, SplitsLikeAConfiguredCommandLine)
{
    struct Case {
        std::wstring text;
        bool ok;
        std::vector<std::wstring> args;
    };
    const Case cases[] = {
        {L"", true, {}},
        {L"  a   b\tc ", true, {L"a", L"b", L"c"}},
        {L"\"a b\" c", true, {L"a b", L"c"}},
        {L"x\"a b\"y", true, {L"xa by"}},
        {L"\"say \"\"hi\"\"\"", true, {L"say \"hi\""}},
        {L"a\\\"b", true, {L"a\"b"}},
        {L"C:\\Program Files\\x", true, {L"C:\\Program", L"Files\\x"}},
        {L"\"\"", true, {L""}},
        {L"\"open", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> out;
        EXPECT_EQ(ArgumentSplitter::Split(c.text, out), c.ok) << QString::fromStdWString(c.text).toStdString();
        if (c.ok) EXPECT_EQ(out, c.args) << QString::fromStdWString(c.text).toStdString();
    }
    std::vector<std::wstring> out;
    std::wstring many;
    for (size_t i = 0; i <= ArgumentSplitter::maxArguments; ++i) many += L"a ";
    EXPECT_FALSE(ArgumentSplitter::Split(many, out));
    EXPECT_FALSE(ArgumentSplitter::Split(std::wstring(ArgumentSplitter::maxLength + 1, L'a'), out));
}

}  // namespace
