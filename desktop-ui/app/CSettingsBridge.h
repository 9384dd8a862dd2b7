#pragma once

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
    // "1", or the UI was started after a purchase (which stores "1").
    static bool hasPrivacyConsent(CMvSkerrowApp& app);
};
