/*
 * Maps the user's locale to a language in steps: GetRawOSLocale shortens the system name,
 * programLanguageOf matches it against the tables, and MapOSToISOLocale turns the result into a
 * three-letter code. GetISOLocale runs the whole chain. The tables are constant and no state is
 * kept between calls.
 */
#include "LocaleUtils.h"

#include "crashdump/LocaleIds.h"
#include "sysinfo/SystemInfo.h"

#include <QString>

#include <utility>

namespace {

// Locale name and three-letter code. Each target in kFallbacks must also appear here, or
// GetISOLocale would answer ENU for that language.
const wchar_t* const kProgramLanguages[][2] = {
    {L"en-US", L"ENU"}, {L"cs-CZ", L"CSY"}, {L"de-DE", L"DEU"}, {L"es-ES", L"ESP"}, {L"fr-FR", L"FRA"},
    {L"hu-HU", L"HUN"}, {L"it-IT", L"ITA"}, {L"ja-JP", L"JPN"}, {L"ko-KR", L"KOR"}, {L"pl-PL", L"PLK"},
    {L"pt-BR", L"PTB"}, {L"pt-PT", L"PTG"}, {L"ru-RU", L"RUS"}, {L"zh-CN", L"CHS"}, {L"zh-TW", L"CHT"},
};

// Wider than the program languages: nl-NL is listed here, yet programLanguageOf gives en-US and
// false for it.
const wchar_t* const kInstallLanguages[] = {
    L"en-US", L"en-GB", L"en-AU", L"en-IN", L"cs-CZ", L"de-DE", L"es-ES", L"fr-FR", L"fr-CA", L"hu-HU", L"it-IT",
    L"ja-JP", L"ko-KR", L"nl-NL", L"pl-PL", L"pt-BR", L"pt-PT", L"ro-RO", L"ru-RU", L"zh-CN", L"zh-TW",
};

const wchar_t* const kFallbacks[][2] = {
    {L"en", L"en-US"}, {L"cs", L"cs-CZ"}, {L"de", L"de-DE"}, {L"es", L"es-ES"}, {L"fr", L"fr-FR"},
    {L"hu", L"hu-HU"}, {L"it", L"it-IT"}, {L"ja", L"ja-JP"}, {L"ko", L"ko-KR"}, {L"pl", L"pl-PL"},
    {L"pt", L"pt-BR"}, {L"ru", L"ru-RU"}, {L"zh", L"zh-CN"},
};

bool sameText(const std::wstring& a, const wchar_t* b) {
    return QString::fromStdWString(a).compare(QString::fromWCharArray(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool LocaleUtils::GetRawLCID(uint32_t& lcid) {
    lcid = LocaleIds::fromName(SystemInfo::userLocaleName());
    return true;
}

bool LocaleUtils::GetRawOSLocale(std::wstring& name) {
    // Cuts by characters, not at the hyphen, so a longer name may lose its region.
    name = SystemInfo::userLocaleName().left(5).toStdWString();
    return true;
}

bool LocaleUtils::programLanguageOf(const std::wstring& raw, std::wstring& name) {
    for (const auto& language : kProgramLanguages) {
        // Full names go first: zh-TW has to match here, because its prefix zh would lead to zh-CN.
        // The caller's spelling is kept, so "DE-de" stays "DE-de"; MapOSToISOLocale ignores case
        // and still finds DEU.
        if (sameText(raw, language[0])) {
            name = raw;
            return true;
        }
    }
    // For example, fr-CA is not in the first table, so "fr" leads to fr-FR. An empty name gives an
    // empty prefix, matches nothing and ends at en-US.
    const std::wstring prefix = raw.substr(0, 2);
    for (const auto& fallback : kFallbacks) {
        if (sameText(prefix, fallback[0])) {
            name = fallback[1];
            return true;
        }
    }
    name = L"en-US";
    return false;
}

bool LocaleUtils::GetOSLocale(std::wstring& name) {
    std::wstring raw;
    GetRawOSLocale(raw);
    return programLanguageOf(raw, name);
}

bool LocaleUtils::MapOSToISOLocale(const std::wstring& name, std::wstring& code) {
    for (const auto& language : kProgramLanguages) {
        if (sameText(name, language[0])) {
            code = language[1];
            return true;
        }
    }
    code = L"ENU";
    return false;
}

void LocaleUtils::GetISOLocale(std::wstring& code) {
    std::wstring name;
    // Both results can be ignored, since each call leaves a usable default when it fails.
    GetOSLocale(name);
    MapOSToISOLocale(name, code);
}

bool LocaleUtils::IsInstallLanguageSupported(const std::wstring& name) {
    for (const wchar_t* language : kInstallLanguages)
        if (sameText(name, language)) return true;
    return false;
}
