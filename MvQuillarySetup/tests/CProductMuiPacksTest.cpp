#include "InstallTestSupport.h"
#include "MessageSink.h"

#include "install/InstallerCalls.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiProductStore.h"
#include "msi/tests/MsiInstallPackage.h"
#include "msi/tests/MsiTestPackage.h"
#include "registry/CRegistry.h"

#include "TestEnv.h"

#include <QDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using S = Setup::tagINSTALLSTATE;

const QString kComponent = QStringLiteral("{5A5A5A5A-1111-2222-3333-444444444444}");  // every test package holds it

MsiInstallPackage::Product pkg(int n, const char* name)
{
    return {QStringLiteral("{C00000A%1-0000-4000-8000-000000000001}").arg(n), QString::fromLatin1(name),
            QStringLiteral("Mui Suite")};
}

void setProperty(const QString& msi, const QString& name, const QString& value)
{
    QString error;
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {msi, QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Property` (`Property`,`Value`) VALUES ('%1','%2')").arg(name, value)},
                         &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

class CProductMuiPacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_openBefore = MsiHandleTable::instance().openCount();
        manager.localPath = ws(TestEnv::root() + QLatin1String("/local-setup/"));
        manager.sourceRoot = ws(TestEnv::root() + QLatin1String("/media/"));
    }
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }

    // Builds and installs a package product; extra properties first.
    void install(CProduct& p, const MsiInstallPackage::Product& what, const std::vector<std::pair<QString, QString>>& props)
    {
        QString error;
        const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/mui-") + what.name, what, &error);
        ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
        for (const auto& prop : props) setProperty(msi, prop.first, prop.second);
        p.m_name = ws(what.name);
        p.m_displayName = ws(QStringLiteral("Product ") + what.name);
        p.m_isMsi = true;
        p.m_localPackage = true;
        p.m_packagePath = ws(msi);
        p.m_productCode = ws(what.productCode);
        p.m_installAction = S::INSTALLSTATE_INSTALL;
        p.m_usesGlobalContentPath = false;
        ASSERT_EQ(p.Install(), 0u);
    }

    InstallSetupManager manager;
    int m_openBefore = 0;
};

}  // namespace

// The installed MUI language packs of a product are the installed products
// holding the component its installed package's MUILPCODE names, without
// the product itself and without its MUI default language; with the switch
// each brings its allied products. A language-pack product asks for its
// parent. Nothing is listed for a product that is not a language-pack
// parent, is not installed, or has no MUILPCODE.
TEST_F(CProductMuiPacksTest, InstalledMuiPacksAreTheOtherClientsOfTheComponent)
{
    MessageSink sink;
    const auto parent = pkg(1, "muiparent"), packDefault = pkg(2, "muidefault"), packDe = pkg(3, "muide"),
               packFr = pkg(4, "muifr"), plain = pkg(5, "muiplain");
    const std::wstring allied = L"{C00000AF-0000-4000-8000-000000000001}";
    CProduct p(&manager, nullptr), d(&manager, nullptr), de(&manager, nullptr), fr(&manager, nullptr),
        other(&manager, nullptr);
    p.m_langPackMode = CProduct::LP_MUI;
    std::vector<std::wstring> out;
    p.m_productCode = ws(parent.productCode);
    EXPECT_FALSE(p.GetMUIInstalledLanguagePacks(out, false)) << "not installed";

    install(p, parent, {{"MUILPCODE", kComponent}, {"MUIDEFAULTLANGUAGE", packDefault.productCode.toLower()}});
    EXPECT_FALSE(p.GetMUIInstalledLanguagePacks(out, false)) << "no pack installed";
    install(d, packDefault, {});
    install(de, packDe, {{"ALLIEDPRODUCTS", QString::fromStdWString(allied)}});
    install(fr, packFr, {});
    install(other, plain, {});

    // The MUI default language is read from the installed product in
    // maintenance and removal only.
    manager.mode = 2;
    out.clear();
    ASSERT_TRUE(p.GetMUIInstalledLanguagePacks(out, false));
    std::vector<std::wstring> expected;
    std::vector<std::wstring> clients;
    InstallerCalls::ComponentClients(ws(kComponent), clients);
    for (const std::wstring& c : clients)
        if (c != ws(parent.productCode) && c != ws(packDefault.productCode)) expected.push_back(c);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(out, expected);

    out.clear();
    ASSERT_TRUE(p.GetMUIInstalledLanguagePacks(out, true));
    const auto at = std::find(out.begin(), out.end(), ws(packDe.productCode));
    ASSERT_NE(at, out.end());
    ASSERT_NE(at + 1, out.end());
    EXPECT_EQ(*(at + 1), allied) << "the allied product follows its pack";
    EXPECT_EQ(out.size(), 4u);

    // A language-pack product lists its parent's packs.
    CProduct child(&manager, &p);
    child.m_isLangPackProduct = true;
    std::vector<std::wstring> childOut;
    ASSERT_TRUE(child.GetMUIInstalledLanguagePacks(childOut, false));
    EXPECT_EQ(childOut, expected);

    // Outside maintenance and removal the default language comes from the
    // product's own package.
    manager.mode = 1;
    out.clear();
    ASSERT_TRUE(p.GetMUIInstalledLanguagePacks(out, false));
    EXPECT_EQ(out, expected);

    // Not a language-pack parent; an installed product without MUILPCODE.
    manager.mode = 2;
    std::vector<std::wstring> none;
    other.m_langPackMode = 0;
    EXPECT_FALSE(other.GetMUIInstalledLanguagePacks(none, false));
    other.m_langPackMode = CProduct::LP_MUI;
    EXPECT_FALSE(other.GetMUIInstalledLanguagePacks(none, false));
    EXPECT_TRUE(none.empty());

    // Removing the MUI product with the language-pack switch takes these
    // packs along, and its MUI default language with them.
    manager.mode = 1;
    manager.langPackRemoval = true;
    p.m_installAction = S::INSTALLSTATE_UNINSTALL;
    EXPECT_EQ(p.Install(), 0u);
    for (const std::wstring& removed : expected)
        EXPECT_EQ(MsiProductStore::queryProductState(QString::fromStdWString(removed)), -1);
    EXPECT_EQ(MsiProductStore::queryProductState(parent.productCode), -1);
    EXPECT_EQ(MsiProductStore::queryProductState(packDefault.productCode), -1);
}

// A shared component that only the product uses comes with its allied
// products (ALLIEDPRODUCTS of its installed package).
TEST_F(CProductMuiPacksTest, SharedComponentsBringTheirAlliedProducts)
{
    MessageSink sink;
    const auto owner = pkg(6, "muiowner"), shared = pkg(7, "muishared");
    const std::wstring allied = L"{C00000AE-0000-4000-8000-000000000001}";
    CProduct o(&manager, nullptr), s(&manager, nullptr);
    install(o, owner, {});
    install(s, shared, {{"ALLIEDPRODUCTS", QString::fromStdWString(allied) + QStringLiteral(";not-a-code")}});
    const std::wstring base = L"SOFTWARE\\Melverin\\Installer\\SharedComponents\\";
    CRegistry reg;
    ASSERT_EQ(reg.Create(HKEY_LOCAL_MACHINE, (base + ws(shared.productCode)).c_str(), KEY_ALL_ACCESS), 0u);
    ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, (base + ws(shared.productCode)).c_str(), KEY_ALL_ACCESS), 1);
    ASSERT_EQ(reg.SetStringValue(ws(owner.productCode).c_str(), L"1"), 0u);
    reg.Close();
    manager.mode = 3;
    std::vector<std::wstring> out;
    ASSERT_TRUE(o.GetSharedComponents(out, ws(owner.productCode)));
    EXPECT_EQ(out, (std::vector<std::wstring>{ws(shared.productCode), allied}));
}
