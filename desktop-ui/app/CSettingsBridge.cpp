#include "CSettingsBridge.h"

#include "CMvSkerrowApp.h"
#include "CSkerrowSettings.h"

#include <QFile>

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
    std::wstring company;
    if (!CSkerrowSettings::getLocalAppdataCompanyPath(company))
        return false;
    QFile file(QString::fromStdWString(company) + QStringLiteral("/Plore/PloreUserSettings.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (consentValueOf(file.read(MaxConsentFileBytes)) == "1") {
        setValue(L"General/PrivacyPolicyLevel", L"1");
        return true;
    }
    return false;
}

QByteArray CSettingsBridge::consentValueOf(const QByteArray& text) {
    const int consent = text.indexOf("PrivacyPolicyConsent");
    if (consent < 0)
        return QByteArray();
    const int dataKey = text.indexOf("Data Key", consent);
    if (dataKey < 0)
        return QByteArray();
    const int open = text.indexOf('>', dataKey);
    if (open < 0)
        return QByteArray();
    const int close = text.indexOf('<', open);
    if (close < 0)
        return QByteArray();
    // The value as it stands (blanks around it aside): "10" or "0 1" are no consent.
    return text.mid(open + 1, close - open - 1).trimmed();
}
