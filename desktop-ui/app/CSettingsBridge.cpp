/*
 * Carries settings between the store, the page, the plug-ins and the sign-in library, and runs the
 * dialogs for choosing folders and for exporting and importing. Page changes arrive as JSON in
 * saveSettingsJson, which checks them all, stores those that differ and then sets off the proxy
 * and self-update messages. Messages to plug-ins leave through toPlugins as compact JSON ending in
 * a line feed. Apart from the dialog owner the code keeps no state of its own; values live in
 * CSkerrowSettings.
 */
#include "CSettingsBridge.h"

#include "CMvSkerrowApp.h"
#include "CSkerrowSettings.h"

#include "CPluginManager.h"
#include "CShellDialogs.h"
#include "CWebServiceClient.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <vector>

namespace {
// One list with two uses: it names the members of the proxy JSON, and it decides in
// saveSettingsJson whether a changed key counts as a proxy change. A key added here joins both.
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

// A QPointer turns null when its widget is destroyed, so a dialog opened after the main window has
// gone has no owner instead of a dangling one.
QPointer<QWidget> g_owner;

QString resourceString(int id) {
    CMvSkerrowApp* app = CMvSkerrowApp::instance();
    return app ? app->resources().string(id) : QString();
}

void toPlugins(const std::string& text) {
    // Asks for the existing manager so that a settings change does not create one; without a
    // manager the message is dropped.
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
    // The comparison is exact, so "2" or "01" is no consent here and the other two sources are
    // tried.
    if (getValue(L"General/PrivacyPolicyLevel", level) && level == L"1")
        return true;
    if (app.launchMode() == CParseCommandLineInfo::PostPurchase) {
        // Once the level is stored, later calls succeed at the first test and need neither the
        // launch mode nor the file.
        setValue(L"General/PrivacyPolicyLevel", L"1");
        return true;
    }
    std::wstring company;
    if (!CSkerrowSettings::getLocalAppdataCompanyPath(company))
        return false;
    QFile file(QString::fromStdWString(company) + QStringLiteral("/Plore/PloreUserSettings.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first MaxConsentFileBytes are searched; a marker beyond them counts as missing.
    if (consentValueOf(file.read(MaxConsentFileBytes)) == "1") {
        setValue(L"General/PrivacyPolicyLevel", L"1");
        return true;
    }
    return false;
}

// Searches the text in four steps instead of parsing it as XML, each step starting where the one
// before matched, so the order of the markers matters. In PrivacyPolicyConsent"><Data
// Key="a">1</Data> the ">" sought is the one after Data Key, and the "<" is that of the closing
// tag. With them at positions 50 and 52, mid(51, 1) gives "1"; when they are adjacent the length
// is 0 and the result is empty.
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
    // Without a store the map stays empty and the page gets "{}" and a line feed.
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
    // All members are converted into this list before the first one is stored, so an unsuitable
    // member late in the object cannot leave earlier ones saved.
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QString text;
        const QJsonValue v = it.value();
        // The number 5 becomes "5" and so does 5.0, while 1.5 becomes "1.500000". A null, an array
        // or a nested object refuses the whole text.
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
        // Unchanged values are not written again and do not count as a proxy change.
        if (current != value) {
            if (!setValue(key, value))
                return false;
            for (const wchar_t* proxy : ProxyKeys)
                proxyChanged = proxyChanged || key == proxy;
        }
        // Stands outside the comparison, so the plug-ins hear of this switch even when the page
        // sends the value already stored. It follows the store, because the message reads its
        // value from there.
        if (key == L"General/AutoSelfUpdate")
            notifyAutoSelfUpdateChanged();
    }
    // Waits for the end of the loop so that a new host, port and password saved together cause one
    // reaction that sees all of them.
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
    // The two accepted types differ in strictness: with "1" an empty host or port still lets the
    // message go to the plug-ins, with "3" an empty host ends the reaction before it. Any other
    // type tells nobody.
    if (!getValue(L"Proxy/ProxyType", type))
        return;
    std::wstring host, port, user, password;
    if (type == L"1") {
        getValue(L"Proxy/ProxyHostname", host);
        getValue(L"Proxy/ProxyPortnumber", port);
    } else if (type == L"3") {
        // A failed host or port read stops the reaction.
        if (!getValue(L"Proxy/ProxyHostname", host) || host.empty() || !getValue(L"Proxy/ProxyPortnumber", port))
            return;
    } else {
        return;
    }
    getValue(L"Proxy/ProxyUsername", user);
    getValue(L"Proxy/ProxyPassword", password);
    // Built from the store again, not from the variables above, so it carries all five keys
    // whichever type is set.
    QJsonObject object = proxyObject();
    object.insert(QStringLiteral("Type"), QStringLiteral("proxySettingChanged"));
    toPlugins(compact(object));
    // With type "1" this can be skipped although the plug-ins were told, as host or port may be
    // empty there.
    if (!host.empty() && !port.empty())
        CWebServiceClient::instance()->SetProxyAuthentication(host, port, user, password);
}

void CSettingsBridge::setDialogOwner(QWidget* owner) {
    g_owner = owner;
}

bool CSettingsBridge::exportSettings() {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    if (!settings)
        return false;
    const QString proposed = CMvSkerrowApp::instance() ? QStringLiteral("MelverinTrellium.ini") : QString();
    QString path = CShellDialogs::current().saveFile(g_owner, proposed);
    if (path.isEmpty())
        return false;
    // The test is case-sensitive: "settings.INI" becomes "settings.INI.ini".
    if (!path.endsWith(QLatin1String(".ini"), Qt::CaseSensitive))
        path += QStringLiteral(".ini");
    return settings->exportSettings(path.toStdWString());
}

bool CSettingsBridge::importSettings() {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    if (!settings)
        return false;
    const QString path = CShellDialogs::current().openFile(g_owner);
    if (path.isEmpty() || !settings->importSettings(path.toStdWString()))
        return false;
    // An import bypasses saveSettingsJson and its comparison, so the proxy reaction runs whether
    // or not the proxy changed.
    onProxySettingsChanged();
    return true;
}

bool CSettingsBridge::chooseFolder(const FolderRequest& request, std::wstring& path) {
    const QString chosen = CShellDialogs::current().pickFolder(g_owner, QString::fromStdWString(request.currentFolder));
    if (chosen.isEmpty())
        return false;
    // A choice that is no existing folder still returns true and leaves path as it was. In
    // selectFolder that is the empty string in the first round and the last refused folder later
    // on.
    if (QFileInfo(chosen).isDir())
        path = chosen.toStdWString();
    return true;
}

bool CSettingsBridge::selectFolder(const FolderRequest& request, std::wstring& path, std::list<std::wstring>& messages) {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    path.clear();
    // Until a valid folder is chosen or the user cancels.
    for (;;) {
        // After a cancel path may still hold a refused folder, so callers may use it only when the
        // result is true.
        if (!chooseFolder(request, path))
            return false;
        int code = 0;
        if (settings && settings->validateSetting(request.key, path, code))
            return true;
        // Fresh in each round, since folderErrorMessage leaves the text alone for keys it does not
        // know; an earlier refusal's text would otherwise be shown again.
        std::wstring message;
        folderErrorMessage(request.key, code, message);
        messages.push_back(message);
        CShellDialogs::current().message(g_owner, resourceString(10236), QString::fromStdWString(message));
    }
}

bool CSettingsBridge::validateFolder(const std::wstring& key, const std::wstring& path, std::wstring& message) {
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    int code = 0;
    if (settings && settings->validateSetting(key, path, code))
        return true;
    folderErrorMessage(key, code, message);
    return false;
}

void CSettingsBridge::folderErrorMessage(const std::wstring& key, int code, std::wstring& message) {
    // Code 1 is tested first and so gives the same message for every key; the key matters only for
    // the other codes.
    if (code == 1)
        message = resourceString(10208).toStdWString();
    else if (key == L"DownloadManager/Location" || key == L"General/InstallLocation" || key == L"General/ContentLocation")
        message = resourceString(10238).toStdWString();
    else if (key == L"Shared/Location")
        message = resourceString(10237).toStdWString();
}
