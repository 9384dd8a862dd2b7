#pragma once

#include <cstdint>
#include <string>

// Root keys and access bits of CRegistry.
using HKEY = uintptr_t;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
constexpr uint32_t KEY_WOW64_64KEY = 0x0100;
constexpr uint32_t KEY_WOW64_32KEY = 0x0200;

// One registry key held open over the registry layer (the 32-bit view
// unless KEY_WOW64_64KEY is asked). Results: int 1/0 where marked, else
// Windows error codes (0 success, 2 not found, 5 access denied, 13 invalid
// data, 234 more data, 259 no more items, 1009 damaged hive, 1021 no open key).
class CRegistry {
public:
    CRegistry() = default;
    ~CRegistry() { Close(); }
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    int Open(HKEY root, const wchar_t* subKey, uint32_t access);  // 1 / 0
    int Close();                                                   // 1 / 0
    // Creates the key (with its parents); the object keeps no key from it.
    // *disposition: 1 created, 2 existed.
    uint32_t Create(HKEY root, const wchar_t* subKey, uint32_t access, uint32_t* disposition = nullptr);
    uint32_t DeleteValue(const wchar_t* name);
    int QueryIntValue(const wchar_t* name, uint32_t& value);  // 1 / 0
    uint32_t SetIntValue(const wchar_t* name, const uint32_t& value);
    int QueryStringValue(const wchar_t* name, std::wstring& value, uint32_t& size);  // 1 / 0
    uint32_t SetStringValue(const wchar_t* name, const wchar_t* text);
    // The next subkey name; 259 after the last one, and the next call starts over.
    uint32_t EnumKey(std::wstring& name);
    // The next value: its name, its data as text and its type.
    uint32_t EnumValue(std::wstring& name, std::wstring& data, uint32_t& type);
    bool HasEnumValue();

private:
    bool m_open = false;
    HKEY m_root = 0;
    uint32_t m_access = 0;
    std::wstring m_path;
    uint32_t m_keyIndex = 0;
    uint32_t m_valueIndex = 0;
};

// A string value of at most 259 characters (a longer one, a missing key or
// value gives an empty text), whatever the value's type.
std::wstring ReadRegistryString(HKEY root, uint32_t access, const std::wstring& subKey, const std::wstring& name);
