#include "CSettingsBridge.h"

#include "CMvSkerrowApp.h"
#include "CSkerrowSettings.h"

bool CSettingsBridge::getValue(const std::wstring& key, std::wstring& value) {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    return settings && settings->getValue(key, value);
}

bool CSettingsBridge::readValue(const std::wstring& key, std::wstring& value) {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    return settings && settings->readValue(key, value);
}

bool CSettingsBridge::setValue(const std::wstring& key, const std::wstring& value) {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    return settings && settings->setValue(key, value);
}

bool CSettingsBridge::hasPrivacyConsent(CMvSkerrowApp& app) {
    std::wstring level;
    if (getValue(L"General/PrivacyPolicyLevel", level) && level == L"1")
        return true;
    if (app.launchMode() == CParseCommandLineInfo::PostPurchase) {
        setValue(L"General/PrivacyPolicyLevel", L"1");
        return true;
    }
    return false;
}
