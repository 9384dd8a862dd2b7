#include "CSettingsBridge.h"

#include "CMvSkerrowApp.h"
#include "CSkerrowSettings.h"

#include "CPluginManager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <vector>

namespace {
const wchar_t* const ProxyKeys[] = {L"Proxy/ProxyHostname", L"Proxy/ProxyPassword", L"Proxy/ProxyPortnumber",
                                    L"Proxy/ProxyType", L"Proxy/ProxyUsername"};

QString valueOf(const wchar_t* key) {
    std::wstring value;
    CSettingsBridge::getValue(key, value);
    return QString::fromStdWString(value);
}

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

QJsonObject proxyObject() {
    QJsonObject object;
    for (const wchar_t* key : ProxyKeys)
        object.insert(QString::fromWCharArray(key), valueOf(key));
    return object;
}

void toPlugins(const std::string& text) {
    if (CPluginManager* plugins = CPluginManager::existing())
        plugins->settingChanged(text.c_str());
}
}  // namespace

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

std::string CSettingsBridge::getProxySettingsJson() {
    return compact(proxyObject());
}

std::string CSettingsBridge::getSettingsJson() {
    std::map<std::wstring, std::wstring> all;
    if (CSkerrowSettings* settings = CSkerrowSettings::instance())
        settings->getSettings(all);
    QJsonObject object;
    for (const auto& [key, value] : all) {
        // The page never sees the proxy password.
        if (QString::fromStdWString(key).compare(QLatin1String("Proxy/ProxyPassword"), Qt::CaseInsensitive) == 0)
            continue;
        object.insert(QString::fromStdWString(key), QString::fromStdWString(value));
    }
    return compact(object);
}

bool CSettingsBridge::saveSettingsJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QString text;
        const QJsonValue v = it.value();
        if (v.isString())
            text = v.toString();
        else if (v.isBool())
            text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (v.isDouble())
            text = v.toDouble() == double(qint64(v.toDouble())) ? QString::number(qint64(v.toDouble()))
                                                                 : QString::asprintf("%f", v.toDouble());
        else
            return false;  // before anything is stored
        values.emplace_back(it.key().toStdWString(), text.toStdWString());
    }
    bool proxyChanged = false;
    for (const auto& [key, value] : values) {
        std::wstring current;
        getValue(key, current);
        if (current != value) {
            if (!setValue(key, value))
                return false;
            for (const wchar_t* proxy : ProxyKeys)
                proxyChanged = proxyChanged || key == proxy;
        }
        if (key == L"General/AutoSelfUpdate")
            notifyAutoSelfUpdateChanged();
    }
    if (proxyChanged)
        onProxySettingsChanged();
    return true;
}

void CSettingsBridge::notifyAutoSelfUpdateChanged() {
    QJsonObject object;
    object.insert(QStringLiteral("General/AutoSelfUpdate"), valueOf(L"General/AutoSelfUpdate"));
    object.insert(QStringLiteral("Type"), QStringLiteral("autoSelfUpdateSettingChanged"));
    toPlugins(compact(object));
}

void CSettingsBridge::onProxySettingsChanged() {
    std::wstring type;
    if (!getValue(L"Proxy/ProxyType", type))
        return;
    if (type == L"3" && valueOf(L"Proxy/ProxyHostname").isEmpty())
        return;
    if (type != L"1" && type != L"3")
        return;
    QJsonObject object = proxyObject();
    object.insert(QStringLiteral("Type"), QStringLiteral("proxySettingChanged"));
    toPlugins(compact(object));
}
