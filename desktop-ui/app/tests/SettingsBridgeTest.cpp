// The privacy-consent test of the settings bridge.
#include "CMvSkerrowApp.h"
#include "CSettingsBridge.h"
#include "CSkerrowSettings.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(SettingsBridgeTest, TheConsentValueIsReadAsItStands) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"<PrivacyPolicyConsent><Data Key=\"x\">1</Data></PrivacyPolicyConsent>", "1"},
        {"<PrivacyPolicyConsent><Data Key=\"x\"> 1 </Data>", "1"},
        {"<PrivacyPolicyConsent><Data Key=\"x\">10</Data>", "10"},
        {"<PrivacyPolicyConsent><Data Key=\"x\">0</Data>", "0"},
        {"<Data Key=\"x\">1</Data><PrivacyPolicyConsent/>", ""},
        {"<PrivacyPolicyConsent><Data Key=\"x\"", ""},
        {"<PrivacyPolicyConsent><Data Key=\"x\">1", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSettingsBridge::consentValueOf(c.text), QByteArray(c.value)) << c.text;
}

TEST(SettingsBridgeTest, OnlyAConsentFileHoldingOneGivesConsentAndStoresIt) {
    std::wstring company;
    ASSERT_TRUE(CSkerrowSettings::getLocalAppdataCompanyPath(company));
    const QString folder = QString::fromStdWString(company) + QStringLiteral("/Plore");
    QDir().mkpath(folder);
    CSkerrowSettings::initialize();
    CMvSkerrowApp app;
    for (const char* value : {"0", "10", "01", "1"}) {
        CSkerrowSettings::instance()->setValue(L"General/PrivacyPolicyLevel", L"0");
        QFile f(folder + QStringLiteral("/PloreUserSettings.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<s><PrivacyPolicyConsent><Data Key=\"c\">") + value + "</Data></PrivacyPolicyConsent></s>");
        f.close();
        const bool consent = CSettingsBridge::hasPrivacyConsent(app);
        EXPECT_EQ(consent, QByteArray(value) == "1") << value;
        std::wstring level;
        CSkerrowSettings::instance()->getValue(L"General/PrivacyPolicyLevel", level);
        EXPECT_EQ(level, consent ? L"1" : L"0") << value;
    }
    // A start after a purchase is consent.
    QFile::remove(folder + QStringLiteral("/PloreUserSettings.xml"));
    CSkerrowSettings::instance()->setValue(L"General/PrivacyPolicyLevel", L"0");
    EXPECT_FALSE(CSettingsBridge::hasPrivacyConsent(app));
    app.setLaunchMode(CParseCommandLineInfo::PostPurchase);
    EXPECT_TRUE(CSettingsBridge::hasPrivacyConsent(app));
    app.setLaunchMode(CParseCommandLineInfo::Normal);
    EXPECT_TRUE(CSettingsBridge::hasPrivacyConsent(app));
    CSkerrowSettings::uninitialize();
}

TEST(SettingsBridgeTest, SettingsAreSavedOnlyFromAWholeValidText) {
    CSkerrowSettings::initialize();
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"General/AutoSelfUpdate", L"false"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"General/ShowAlert", L"false"));
    const char* refused[] = {
        "",
        "{\"General/AutoSelfUpdate\":\"true\",",                 // cut off
        "{\"General/AutoSelfUpdate\":true, \"General/ShowAlert\":[1]}",  // an array
        "{\"General/AutoSelfUpdate\":true, \"General/ShowAlert\":null}",
        "[\"General/AutoSelfUpdate\"]",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(CSettingsBridge::saveSettingsJson(text)) << text;
        std::wstring value;
        CSkerrowSettings::instance()->getValue(L"General/AutoSelfUpdate", value);
        EXPECT_EQ(value, L"false") << text;  // nothing stored
    }
    EXPECT_TRUE(CSettingsBridge::saveSettingsJson("{\"General/AutoSelfUpdate\":true,\"General/ShowAlert\":\"TRUE\"}"));
    std::wstring a, b;
    CSkerrowSettings::instance()->getValue(L"General/AutoSelfUpdate", a);
    CSkerrowSettings::instance()->getValue(L"General/ShowAlert", b);
    EXPECT_EQ(a, L"true");
    EXPECT_EQ(b, L"TRUE");
    // A value the store refuses stops the save.
    EXPECT_FALSE(CSettingsBridge::saveSettingsJson("{\"Proxy/ProxyType\":7}"));
    CSkerrowSettings::uninitialize();
}

TEST(SettingsBridgeTest, ThePageNeverReceivesTheProxyPassword) {
    CSkerrowSettings::initialize();
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyUsername", L"alice"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyPassword", L"s3cret-word"));
    const std::string page = CSettingsBridge::getSettingsJson();
    EXPECT_EQ(page.find("s3cret-word"), std::string::npos) << page;
    EXPECT_EQ(page.find("ProxyPassword"), std::string::npos) << page;
    EXPECT_NE(page.find("\"Proxy/ProxyUsername\":\"alice\""), std::string::npos) << page;
    EXPECT_EQ(page.back(), '\n');
    // The signed plug-ins get the proxy settings whole.
    const std::string proxy = CSettingsBridge::getProxySettingsJson();
    EXPECT_NE(proxy.find("\"Proxy/ProxyPassword\":\"s3cret-word\""), std::string::npos) << proxy;
    CSkerrowSettings::uninitialize();
}
