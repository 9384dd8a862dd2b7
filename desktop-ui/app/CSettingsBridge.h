#pragma once

#include <QByteArray>

#include <list>
#include <string>

class CMvSkerrowApp;
class QWidget;

// The UI's side of its settings store (CSkerrowSettings): reads and writes
// by key and the privacy-consent test. UI thread only.
class CSettingsBridge {
public:
    // The value in memory; false when the store is not started or lacks it.
    static bool getValue(const std::wstring& key, std::wstring& value);
    // The value as the settings file holds it; false when absent.
    static bool readValue(const std::wstring& key, std::wstring& value);
    // Validates and stores; false when refused or the store is not started.
    static bool setValue(const std::wstring& key, const std::wstring& value);
    // Consent to the privacy notice: "General/PrivacyPolicyLevel" is exactly
    // "1"; or the UI was started after a purchase; or the consent file of the
    // vendor's other product (<local app data>/Melverin/Plore/
    // PloreUserSettings.xml, its first MiB) holds the value 1 in the element
    // after "PrivacyPolicyConsent" and "Data Key". The last two store "1".
    static bool hasPrivacyConsent(CMvSkerrowApp& app);
    // The text between the ">" and "<" that follow "PrivacyPolicyConsent"
    // and then "Data Key", blanks trimmed; empty when a marker is missing.
    static QByteArray consentValueOf(const QByteArray& text);
    static constexpr qint64 MaxConsentFileBytes = 1024 * 1024;

    // The five proxy settings as one compact JSON object of strings, with a
    // line feed (for plug-ins).
    static std::string getProxySettingsJson();
    // Every setting in memory as one JSON object of strings, with a line
    // feed, for the page: never the proxy password.
    static std::string getSettingsJson();
    // Stores the members of a JSON object (strings as they are, booleans as
    // "true"/"false", numbers as text) that differ from the values in memory.
    // Nothing is stored unless the whole text parses as a JSON object whose
    // members are all of those kinds; false then, or at the first value the
    // store refuses (those before it stay stored). Tells the plug-ins of a
    // changed proxy and of every self-update switch it saw.
    static bool saveSettingsJson(const QByteArray& json);
    // {"General/AutoSelfUpdate":"<value>","Type":"autoSelfUpdateSettingChanged"} to the plug-ins.
    static void notifyAutoSelfUpdateChanged();
    // The proxy change (type 1; type 3 with a host and a port) to the
    // plug-ins, and the proxy's address and credentials to the sign-in
    // library when host and port are both set.
    static void onProxySettingsChanged();

    // A folder asked for one of the location settings.
    struct FolderRequest {
        std::wstring key;
        std::wstring currentFolder;
    };
    // The window the dialogs are modal to (the main window; none when null).
    static void setDialogOwner(QWidget* owner);
    // Asks for a file (type "ini file", proposed "MelverinTrellium.ini") and
    // exports the transferable settings into it; ".ini" is appended unless
    // the name ends in exactly ".ini". False on cancel or failure.
    static bool exportSettings();
    // Asks for a file and imports it; on success the proxy reaction follows.
    static bool importSettings();
    // Asks for a folder starting in the request's folder. True when the user
    // chose one; path is then that folder when it exists (else untouched).
    static bool chooseFolder(const FolderRequest& request, std::wstring& path);
    // Asks until the chosen folder is valid for the request's key (true) or
    // the user cancels (false); each refusal's message is shown and added to
    // messages.
    static bool selectFolder(const FolderRequest& request, std::wstring& path, std::list<std::wstring>& messages);
    // Whether path is valid for key; else message says why.
    static bool validateFolder(const std::wstring& key, const std::wstring& path, std::wstring& message);
    // The message of a refusal code: 1 (too long) string 10208; otherwise
    // string 10238 for the download, install and content folders, 10237 for
    // the shared folder, and message unchanged for any other key.
    static void folderErrorMessage(const std::wstring& key, int code, std::wstring& message);
};
