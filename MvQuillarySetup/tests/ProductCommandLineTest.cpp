// The installer property text of a product's package run.
#include "InstallTestSupport.h"

#include "msi/MsiCommandLine.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msidb/MsiDbUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using S = Setup::tagINSTALLSTATE;

struct Fixture {
    InstallSetupManager manager;
    CProduct product{&manager, nullptr};
    Fixture()
    {
        product.m_name = L"P";
        product.m_installAction = S::INSTALLSTATE_INSTALL;
        product.m_usesGlobalContentPath = false;
        manager.sourceRoot = L"/media/src/";
    }
};

QMap<QString, QString> parsed(const std::wstring& text)
{
    QMap<QString, QString> properties;
    QString error;
    EXPECT_TRUE(MsiCommandLine::parseProperties(QString::fromStdWString(text), properties, &error))
        << error.toStdString() << " in " << QString::fromStdWString(text).toStdString();
    return properties;
}

const std::wstring kTail = L" FILESINUSETEXT=\"\" REBOOT=ReallySuppress MLVN_SETUP_EXE=1";

TEST(ProductCommandLine, ItemsOfEachActionInOrder)
{
    {
        Fixture f;
        f.product.m_isUpdate = true;
        f.product.m_exeParams = L"A=1";
        EXPECT_EQ(f.product.BuildPropertyText(), L" REBOOT=ReallySuppress");
    }
    {
        Fixture f;
        f.product.m_installAction = S::INSTALLSTATE_UNINSTALL;
        f.product.m_exeParams = L"A=1";
        EXPECT_EQ(f.product.BuildCommandLine(false), L" REMOVE=ALL" + kTail);
    }
    {
        Fixture f;
        f.product.m_exeParams = L"A=1";
        f.manager.title = L"Suite";
        f.manager.setupCode = L"CODE7";
        f.manager.zel = L"ZEL";
        const std::wstring deps = f.product.GetDependencyText();
        EXPECT_EQ(f.product.BuildCommandLine(false),
                  L" A=1 MLVN_EULA_STATUS=#1 SETUP_PACKAGENAME=\"Suite\" SETUP_PACKAGECODE=\"CODE7\" "
                  L"SETUP_UNINSTALLKEYS=1 SETUP_ISLANGUAGEPACK=0 SETUP_PRODUCTDEPENDENCIES=\"" +
                      deps + L"\" PACKAGEZEL=\"ZEL\" MLVN_SOURCE_ROOT=\"/media/src/\"" + kTail);
        // For an administrative image: the image folder and " /q".
        f.manager.imageFolderName = L"image";
        const std::wstring image = f.product.BuildCommandLine(true);
        EXPECT_NE(image.find(L" MLVN_SOURCE_ROOT=\"image/\""), std::wstring::npos) << QString::fromStdWString(image).toStdString();
        EXPECT_EQ(image.substr(image.size() - 3), L" /q");
    }
    {
        // A listed product: its parameters, no leading blank, the reboot item.
        Fixture f;
        f.manager.listed[L"P"] = &f.product;
        f.product.m_exeParams = L"  A=1";
        EXPECT_EQ(f.product.BuildCommandLine(false), L"A=1 REBOOT=ReallySuppress");
    }
    {
        // A package with its own UI and a full UI: no parameters, no setup block.
        Fixture f;
        f.product.m_isMsi = f.product.m_hasOwnUi = true;
        f.product.m_exeParams = L"A=1";
        const std::wstring text = f.product.BuildCommandLine(false);
        EXPECT_EQ(text, L" MLVN_EULA_STATUS=#1 MLVN_SOURCE_ROOT=\"/media/src/\"" + kTail);
        f.manager.uiLevel = 2;
        EXPECT_NE(f.product.BuildCommandLine(false).find(L"SETUP_PACKAGENAME="), std::wstring::npos);
    }
}

TEST(ProductCommandLine, OemPreinstallationAndLanguagePlaceholders)
{
    Fixture f;
    f.manager.oem = true;
    std::wstring install = f.product.BuildCommandLine(false);
    EXPECT_NE(install.find(L" MLVN_OEMPREINSTALL=1"), std::wstring::npos);
    EXPECT_EQ(install.find(L"MLVN_EULA_STATUS"), std::wstring::npos);
    f.product.m_installAction = S::INSTALLSTATE_REPAIR;
    f.product.m_propertyMap[L"ADDLOCAL"] = L"Main";
    const std::wstring repair = f.product.BuildCommandLine(false);
    EXPECT_NE(repair.find(L" ADDLOCAL=\"Main\" "), std::wstring::npos);
    EXPECT_NE(repair.find(L" MLVN_OEMPREINSTALL=1 MLVN_EULA_STATUS=#1"), std::wstring::npos);
    EXPECT_NE(repair.find(L"SETUP_PACKAGENAME="), std::wstring::npos);
    EXPECT_EQ(repair.find(L"MLVN_SOURCE_ROOT"), std::wstring::npos);

    Fixture g;
    g.product.m_exeParams = L"LANG=%lang% SEL=%selectedlang%";
    g.manager.selected = {L"de-de"};
    std::wstring text = g.product.BuildCommandLine(false);
    EXPECT_NE(text.find(L"LANG=%lang% SEL=de-de"), std::wstring::npos) << QString::fromStdWString(text).toStdString();
    g.product.m_languages = {L"fr-fr"};
    g.product.m_language = L"en-us";
    text = g.product.BuildCommandLine(false);
    EXPECT_NE(text.find(L"LANG=fr-fr SEL=de-de"), std::wstring::npos) << QString::fromStdWString(text).toStdString();
    g.product.m_useDefaultLanguage = true;  // fr-fr is not among the product's languages
    text = g.product.BuildCommandLine(false);
    EXPECT_NE(text.find(L"LANG=en-us"), std::wstring::npos) << QString::fromStdWString(text).toStdString();
}

// Values from the setup, the user and the packages cannot add properties,
// and are never expanded as environment references; the configured
// parameters are.
TEST(ProductCommandLine, ValuesCannotAddPropertiesOrExpand)
{
    ::setenv("QUILLARY_CMDLINE_TEST", "expanded", 1);
    const QString folder = TestEnv::root() + QLatin1String("/cmdline-globals");
    QDir().mkpath(folder);
    TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                       "[SETUP]\r\nTITLE=x\r\n[P]\r\nEXE_PATH=p.msi\r\nGLOBAL_PROPERTIES=G1; G2 ;;UNKNOWN\r\n");
    BoundReader reader(folder);
    ASSERT_TRUE(reader.ok());
    Fixture f;
    f.product.m_config = reader.reader();
    f.product.m_exeParams = L"CONF=%QUILLARY_CMDLINE_TEST% WIN=\"C:\\Apps\\\" PCT=100% ODD=%%";
    f.product.m_usesGlobalContentPath = true;
    f.product.m_contentPath = L"C:\\Content \" EVIL3=1";
    f.manager.title = L"Suite \" EVIL1=1 X=\"";
    f.manager.setupCode = L"C\" EVIL2=\"1";
    f.manager.zel = L"%QUILLARY_CMDLINE_TEST%";
    f.manager.sourceRoot = L"/media/a \"b\"/";
    f.manager.setupProperties = {{L"G1", L"one \"quoted\" EVIL4=1"}, {L"G2", L"%QUILLARY_CMDLINE_TEST%"}};
    const std::wstring text = f.product.BuildCommandLine(false);
    const QMap<QString, QString> p = parsed(text);
    for (const QString& evil : {QStringLiteral("EVIL1"), QStringLiteral("EVIL2"), QStringLiteral("EVIL3"), QStringLiteral("EVIL4"), QStringLiteral("X")})
        EXPECT_FALSE(p.contains(evil)) << evil.toStdString() << " in " << QString::fromStdWString(text).toStdString();
    EXPECT_EQ(p.value(QStringLiteral("SETUP_PACKAGENAME")), QStringLiteral("Suite \" EVIL1=1 X=\""));
    EXPECT_EQ(p.value(QStringLiteral("SETUP_PACKAGECODE")), QStringLiteral("C\" EVIL2=\"1"));
    EXPECT_EQ(p.value(QStringLiteral("G1")), QStringLiteral("one \"quoted\" EVIL4=1"));
    EXPECT_EQ(p.value(QStringLiteral("G2")), QStringLiteral("%QUILLARY_CMDLINE_TEST%"));
    EXPECT_EQ(p.value(QStringLiteral("PACKAGEZEL")), QStringLiteral("%QUILLARY_CMDLINE_TEST%"));
    EXPECT_EQ(p.value(QStringLiteral("MLVN_SOURCE_ROOT")), QStringLiteral("/media/a \"b\"/"));
    EXPECT_EQ(p.value(QStringLiteral("CONTENTPATH")), QStringLiteral("C:\\Content \" EVIL3=1"));
    EXPECT_EQ(p.value(QStringLiteral("CONF")), QStringLiteral("expanded"));
    // The rest of the configured text is not taken for a path.
    EXPECT_EQ(p.value(QStringLiteral("WIN")), QStringLiteral("C:\\Apps\\"));
    EXPECT_EQ(p.value(QStringLiteral("PCT")), QStringLiteral("100%"));
    EXPECT_EQ(p.value(QStringLiteral("ODD")), QStringLiteral("%%"));
    EXPECT_FALSE(p.contains(QStringLiteral("UNKNOWN")));
    // The order: parameters, globals, content path.
    EXPECT_LT(text.find(L"CONF="), text.find(L" G1="));
    EXPECT_LT(text.find(L" G2="), text.find(L" CONTENTPATH="));
    ::unsetenv("QUILLARY_CMDLINE_TEST");
}

}  // namespace

namespace {

TEST(ProductCommandLine, SetupPropertiesGoIntoThePackageOrTheMap)
{
    const QString work = TestEnv::root() + QLatin1String("/setup-properties");
    QDir().mkpath(work);
    const QString msi = work + QLatin1String("/p.msi");
    QString error;
    ASSERT_TRUE(SetupFixtures::runTool(QStringLiteral("msibuild"),
                                       {msi, QStringLiteral("-q"),
                                        QStringLiteral("CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` "
                                                       "LONGCHAR NOT NULL LOCALIZABLE PRIMARY KEY `Property`)")},
                                       &error))
        << error.toStdString();
    Fixture f;
    f.manager.mode = 4;
    f.manager.oem = true;
    f.manager.title = L"Suite 'one' \"two\"";
    f.manager.setupCode = L"CODE";
    f.product.m_requiredSharedProperties = {{L"SHARED_A", L"a value"}, {L"SHARED_B", L""}};
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(QString(msi), MsiDatabase::OpenMode::Transact, db), 0u);
    f.product.m_msiHandle = db;
    f.product.WriteSetupProperties();
    EXPECT_TRUE(f.product.WriteSharedProperties(db));
    EXPECT_TRUE(f.product.WriteExeParamsToDatabase(db));  // empty parameters: nothing
    f.product.m_exeParams = L"A=1 B=\"x y\" C=3";
    EXPECT_TRUE(f.product.WriteExeParamsToDatabase(db));
    const std::map<std::wstring, std::wstring> expected = {
        {L"MLVN_EULA_STATUS", L"#0"}, {L"SETUP_PACKAGENAME", L"Suite 'one' \"two\""}, {L"SETUP_PACKAGECODE", L"CODE"},
        {L"SETUP_UNINSTALLKEYS", L"1"}, {L"SETUP_ISLANGUAGEPACK", L"0"},
        {L"SETUP_PRODUCTDEPENDENCIES", f.product.GetDependencyText()}, {L"SHARED_A", L"a value"}, {L"SHARED_B", L""},
        {L"A", L"1"}, {L"B", L"x y"}, {L"C", L"3"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(GetDatabaseProperty(db, name), value) << QString::fromStdWString(name).toStdString();
    EXPECT_EQ(GetDatabaseProperty(db, L"PACKAGEZEL"), L"");
    EXPECT_EQ(GetDatabaseProperty(db, L"MUILANG"), L"");
    MsiRecord::closeHandle(db);
    f.product.m_msiHandle = 0;

    // In maintenance modes the property map takes them.
    Fixture g;
    g.manager.mode = 2;
    g.manager.zel = L"Z2";
    g.product.m_isLangPackProduct = true;
    g.product.WriteSetupProperties();
    EXPECT_EQ(g.product.m_propertyMap.at(L"SETUP_UNINSTALLKEYS"), L"0");
    EXPECT_EQ(g.product.m_propertyMap.at(L"PACKAGEZEL"), L"Z2");
    EXPECT_EQ(g.product.m_propertyMap.count(L"MLVN_EULA_STATUS"), 0u);
}

}  // namespace
