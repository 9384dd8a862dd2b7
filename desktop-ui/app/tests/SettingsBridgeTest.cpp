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
