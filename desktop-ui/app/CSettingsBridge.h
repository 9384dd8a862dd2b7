#pragma once

#include <QByteArray>

#include <string>

class CMvSkerrowApp;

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
    // The proxy change (types 1 and 3 with a host) to the plug-ins.
    static void onProxySettingsChanged();
};
