#pragma once

#include <cstdint>
#include <string>

// Which language the desktop UI uses: the user's locale (from the system
// information layer), the program language it maps to, the three-letter
// code of the maker's products and whether a locale is an install language.
// Every comparison with the language lists ignores case. Static only.
class LocaleUtils {
public:
    // The user's locale identifier (1033 for en-US); 0 when the locale has
    // none. Always true.
    static bool GetRawLCID(uint32_t& lcid);
    // The first five characters of the user's locale name ("sr-La" for
    // sr-Latn-RS). Always true.
    static bool GetRawOSLocale(std::wstring& name);
    // The raw name when it is a program language (returned as it came, true);
    // else the program language of its first two letters (true); else "en-US"
    // and false.
    static bool GetOSLocale(std::wstring& name);
    // The three-letter code of a program language; "ENU" and false otherwise.
    static bool MapOSToISOLocale(const std::wstring& name, std::wstring& code);
    // MapOSToISOLocale of GetOSLocale: always one of the fifteen codes.
    static void GetISOLocale(std::wstring& code);
    // True when name is one of the 21 install languages.
    static bool IsInstallLanguageSupported(const std::wstring& name);

    // The program language for a raw locale name, as GetOSLocale maps it.
    static bool programLanguageOf(const std::wstring& raw, std::wstring& name);
};
