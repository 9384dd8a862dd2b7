#pragma once

#include <map>
#include <memory>
#include <string>

class CSkerrowSettingsImp;

// The desktop UI's settings of the calling user (see CSkerrowSettingsImp for
// the file and its rules). One instance a process, made by the first
// initialize or instance (which loads or creates the settings file) and
// destroyed by uninitialize; used from the UI thread only. Bool results are
// true on success; nothing is thrown.
class CSkerrowSettings {
public:
    static void initialize();
    static CSkerrowSettings* instance();
    static void uninitialize();

    ~CSkerrowSettings();

    // The loaded value; false (value unchanged) when the key is not loaded.
    bool getValue(const std::wstring& key, std::wstring& value) const;
    // Validates and stores the value in the file and the map.
    bool setValue(const std::wstring& key, const std::wstring& value);
    // The value as the file holds it (credentials decoded).
    bool readValue(const std::wstring& key, std::wstring& value) const;
    // code: 1 too long, 2 path not acceptable (untouched for other refusals).
    bool validateSetting(const std::wstring& key, const std::wstring& value, int& code) const;
    // Adds every loaded pair to out (other keys of out stay). Always true.
    bool getSettings(std::map<std::wstring, std::wstring>& out) const;
    // The user-transferable settings (never credentials) to and from a file.
    bool exportSettings(const std::wstring& path);
    bool importSettings(const std::wstring& path);
    void getUserSettingsPath(std::wstring& path) const;
    // SK_DEBUG is set, whatever its value.
    bool isDebug() const;

    // Registry key paths of the maker and of the program. Always true.
    static bool getMlvnRegistryRootKey(std::wstring& key);    // "SOFTWARE\Melverin"
    static bool getUserRegistryRootKey(std::wstring& key);    // "SOFTWARE\Melverin\Melverin Trellium"
    static bool getMachineRegistryRootKey(std::wstring& key); // the same
    // <roaming app data>/Melverin and .../Melverin Trellium; the local ones
    // over the local application data. False when the folder is unknown.
    static bool getAppdataCompanyPath(std::wstring& path);
    static bool getAppdataSkerrowPath(std::wstring& path);
    static bool getLocalAppdataCompanyPath(std::wstring& path);
    static bool getLocalAppdataSkerrowPath(std::wstring& path);

private:
    CSkerrowSettings();
    std::unique_ptr<CSkerrowSettingsImp> m_imp;
};
