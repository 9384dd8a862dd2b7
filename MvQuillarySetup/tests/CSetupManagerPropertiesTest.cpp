#include "ManagerInitSupport.h"

#include "msi/CMsiContext.h"
#include "msi/MsiSession.h"
#include "msidb/MsiDbUtil.h"

#include <gtest/gtest.h>

namespace {

std::string narrow(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

}  // namespace

// The setup's global properties: every product package that lists one gets
// it (with the products flag), the evaluation package's Property table and
// its installer session when that is the current one get it, and GetProperty
// reads it back from there; values with quotes pass unchanged; a buffer too
// small is left untouched and told the length needed.
TEST(CSetupManagerPropertiesTest, GlobalPropertiesReachProductsAndTheEvaluationPackage)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MessageSink sink;
    clearInstalled();
    const QString package = TestEnv::root() + QLatin1String("/properties-main.msi");
    QFile::remove(package);
    ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/main/main.msi"), package));
    QFile::setPermissions(package, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(TestEnv::run(QStringLiteral("msibuild"),
                           {package, QStringLiteral("-q"),
                            QStringLiteral("UPDATE `Property` SET `Value`='INSTALLDIR;SUITEPROP' WHERE `Property`='MLVN_GLOBAL_PROP_LIST'")})
                  .exitCode,
              0);
    const QString ini = QStringLiteral("[SETUP]\r\nEVALMSI=eval.msi\r\nUI_SEQUENCE=APP\r\nEXE_SEQUENCE=APP\r\n[APP]\r\nPRODUCT_NAME=App\r\n"
                                       "EXE_PATH=%1\r\nACTION=INSTALL\r\n")
                            .arg(package);
    InitSetup setup(QStringLiteral("properties"), ini);
    ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/prereq/prereq.msi"), setup.folder + QLatin1String("/eval.msi")));
    ASSERT_TRUE(setup.manager->Initialize());
    CSetupManager& m = *setup.manager;
    const MsiHandle eval = m.GetEvalDatabase();
    ASSERT_NE(eval, 0u);
    CProduct* app = m.FindProduct(L"APP");
    ASSERT_NE(app, nullptr);
    auto productValue = [&](const wchar_t* name) {
        wchar_t buffer[64] = {};
        unsigned size = 64;
        return app->GetProperty(name, buffer, size) ? std::wstring(buffer) : std::wstring(L"<none>");
    };

    // Without the products flag the products are left alone.
    m.SetGlobalProperty(L"SUITEPROP", L"setup's", false);
    EXPECT_EQ(productValue(L"SUITEPROP"), L"<none>");
    EXPECT_EQ(GetDatabaseProperty(eval, L"SUITEPROP"), L"setup's");
    EXPECT_EQ(m.GetProperty(L"SUITEPROP"), L"setup's");
    EXPECT_EQ(m.GetGlobalMsiProperties().at(L"SUITEPROP"), L"setup's");
    // With it, the products whose package lists the name get it.
    m.SetGlobalProperty(L"SUITEPROP", L"a'b\"c", true);
    EXPECT_EQ(productValue(L"SUITEPROP"), L"a'b\"c");
    EXPECT_EQ(m.GetProperty(L"SUITEPROP"), L"a'b\"c");
    m.SetGlobalProperty(L"OTHERPROP", L"x", true);
    EXPECT_EQ(productValue(L"OTHERPROP"), L"<none>");  // not listed by the package
    EXPECT_EQ(m.GetProperty(L"OTHERPROP"), L"x");
    m.SetGlobalProperty(L"", L"ignored", true);
    EXPECT_EQ(m.GetGlobalMsiProperties().count(L""), 0u);
    m.SetGlobalProperty(L"EMPTYPROP", L"", false);
    EXPECT_EQ(m.GetGlobalMsiProperties().at(L"EMPTYPROP"), L"");

    // The buffer form.
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    unsigned size = 8;
    EXPECT_TRUE(m.GetProperty(L"SUITEPROP", buffer, size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::wstring(buffer), L"a'b\"c");
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    size = 5;  // no room for the terminator
    EXPECT_FALSE(m.GetProperty(L"SUITEPROP", buffer, size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(buffer[0], L'#');
    size = 0;
    EXPECT_FALSE(m.GetProperty(L"SUITEPROP", nullptr, size));
    EXPECT_EQ(size, 5u);

    // The evaluation package's installer session, when current, is set and read.
    const MsiHandle session = CMsiContext::Instance().GetDatabaseContext(eval);
    ASSERT_NE(session, 0u);
    m.SetGlobalProperty(L"SESSIONPROP", L"live", false);
    QString live;
    EXPECT_EQ(MsiSession::getProperty(session, QStringLiteral("SESSIONPROP"), live), 0u);
    EXPECT_EQ(live, QStringLiteral("live"));
    MsiSession::setProperty(session, QStringLiteral("SESSIONONLY"), QStringLiteral("from session"));
    EXPECT_EQ(m.GetProperty(L"SESSIONONLY"), L"from session") << narrow(m.GetProperty(L"SESSIONONLY"));
    CMsiContext::Instance().DeleteAllMsiContexts();
    EXPECT_EQ(m.GetProperty(L"SESSIONONLY"), L"");  // the table never had it
    EXPECT_EQ(m.GetProperty(L"SESSIONPROP"), L"live");
}

// A setup without an evaluation package answers from its own properties.
TEST(CSetupManagerPropertiesTest, WithoutAnEvaluationPackageTheSetupsPropertiesAnswer)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MessageSink sink;
    clearInstalled();
    InitSetup setup(QStringLiteral("properties-noeval"),
                    QStringLiteral("[SETUP]\r\nEXE_SEQUENCE=APP\r\n") + productSection(QStringLiteral("APP"), QStringLiteral("prereq/prereq.msi")));
    ASSERT_TRUE(setup.manager->Initialize());
    EXPECT_EQ(setup.manager->GetEvalDatabase(), 0u);
    setup.manager->SetGlobalProperty(L"P", L"v", false);
    EXPECT_EQ(setup.manager->GetProperty(L"P"), L"v");
    EXPECT_EQ(setup.manager->GetProperty(L"MLVN_LAUNCH_MODE"), L"STANDALONE");
    EXPECT_EQ(setup.manager->GetProperty(L"NONE"), L"");
}

// The content folder reaches a product that takes it as its folder and as
// its CONTENTPATH property, in the form of a folder.
TEST(CSetupManagerPropertiesTest, TheContentFolderBecomesTheContentPathProperty)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    MsgUtil::setDefaultSetupResPath(L"en-US");
    MessageSink sink;
    clearInstalled();
    const QString package = TestEnv::root() + QLatin1String("/content-main.msi");
    QFile::remove(package);
    ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/main/main.msi"), package));
    QFile::setPermissions(package, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(TestEnv::run(QStringLiteral("msibuild"),
                           {package, QStringLiteral("-q"),
                            QStringLiteral("UPDATE `Property` SET `Value`='INSTALLDIR;CONTENTPATH' WHERE `Property`='MLVN_GLOBAL_PROP_LIST'")})
                  .exitCode,
              0);
    InitSetup setup(QStringLiteral("properties-content"),
                    QStringLiteral("[SETUP]\r\nUI_SEQUENCE=APP\r\nEXE_SEQUENCE=APP\r\n[APP]\r\nPRODUCT_NAME=App\r\nEXE_PATH=%1\r\nACTION=INSTALL\r\n")
                        .arg(package));
    ASSERT_TRUE(setup.manager->Initialize());
    setup.manager->CreateInstallationList();
    CProduct* app = setup.manager->FindProduct(L"APP");
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->IsUsingGlobalContentPath());
    setup.manager->SetContentPath(L"D:\\Content");
    EXPECT_EQ(setup.manager->GetContentPath(), L"D:\\Content");
    ASSERT_EQ(setup.manager->GetGlobalMsiProperties().count(L"CONTENTPATH"), 1u);
    EXPECT_EQ(setup.manager->GetGlobalMsiProperties().at(L"CONTENTPATH"), L"D:\\Content\\");
    EXPECT_EQ(app->m_contentPath, L"D:\\Content\\");
    wchar_t buffer[64] = {};
    unsigned size = 64;
    ASSERT_TRUE(app->GetProperty(L"CONTENTPATH", buffer, size));
    EXPECT_EQ(std::wstring(buffer), L"D:\\Content\\");
}
