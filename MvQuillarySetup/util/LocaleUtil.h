#pragma once

#include <cstdint>
#include <string>

// Locale ids and names of the setup engine. The table holds the fifteen UI
// languages of the engine and the other common Windows locales.
namespace LocaleUtil {

std::wstring LcidToLocaleName(uint32_t lcid);          // "en-US"; empty when unknown
uint16_t LocaleNameToLcid(const std::wstring& name);   // 0 when unknown ("_" counts as "-")
std::wstring LcidToString(uint16_t value);             // decimal text
std::wstring GetRegionFromLcid(uint32_t lcid);
// The language id of the user's locale (LC_ALL / LC_MESSAGES / LANG); 0 when unknown.
uint16_t GetUserUILanguage();
uint16_t GetSystemUILanguage();
// The locale's English and native language names; "%1 - ????" with the id
// in decimal when unknown.
std::wstring GetLanguageEnglishName(uint32_t lcid);
std::wstring GetLanguageNativeName(uint32_t lcid);
// The native name, or "native (English)" when the two differ; cached.
std::wstring GetLanguageDisplayName(const std::wstring& localeName);
// One of the fifteen UI languages ("_" turned into "-"), else "en-US".
std::wstring ToSupportedUiLanguage(const std::wstring& language);

}  // namespace LocaleUtil
