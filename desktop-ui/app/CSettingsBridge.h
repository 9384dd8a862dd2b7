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
};
