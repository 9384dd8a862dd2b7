#include "util/LocaleUtil.h"

#include "sysinfo/SystemInfo.h"
#include "util/StrUtil.h"

#include <QLocale>
#include <QMutex>
#include <QString>
#include <map>

namespace LocaleUtil {

namespace {

struct Locale {
    uint16_t lcid;
    const wchar_t* name;
};

const Locale kLocales[] = {
    {0x0405, L"cs-CZ"}, {0x0407, L"de-DE"}, {0x0409, L"en-US"}, {0x0C0A, L"es-ES"}, {0x040C, L"fr-FR"},
    {0x040E, L"hu-HU"}, {0x0410, L"it-IT"}, {0x0411, L"ja-JP"}, {0x0412, L"ko-KR"}, {0x0415, L"pl-PL"},
    {0x0416, L"pt-BR"}, {0x0816, L"pt-PT"}, {0x0419, L"ru-RU"}, {0x0804, L"zh-CN"}, {0x0404, L"zh-TW"},
    {0x0809, L"en-GB"}, {0x0C0C, L"fr-CA"}, {0x0413, L"nl-NL"}, {0x041D, L"sv-SE"}, {0x0406, L"da-DK"},
    {0x0414, L"nb-NO"}, {0x040B, L"fi-FI"}, {0x0408, L"el-GR"}, {0x041F, L"tr-TR"}, {0x0C04, L"zh-HK"},
    {0x0807, L"de-CH"}, {0x080A, L"es-MX"}, {0x241A, L"sr-Latn-RS"}, {0x0004, L"zh-Hans"},
};

const wchar_t* const kUiLanguages[] = {L"cs_CZ", L"de_DE", L"en_US", L"es_ES", L"fr_FR", L"hu_HU", L"it_IT", L"ja_JP",
                                       L"ko_KR", L"pl_PL", L"pt_BR", L"pt_PT", L"ru_RU", L"zh_CN", L"zh_TW"};

}  // namespace

std::wstring LcidToLocaleName(uint32_t lcid)
{
    for (const Locale& l : kLocales)
        if (l.lcid == (lcid & 0xFFFF)) return l.name;
    return std::wstring();
}

uint16_t LocaleNameToLcid(const std::wstring& name)
{
    std::wstring n = name;
    StrUtil::ReplaceAll(n, L"_", L"-");
    for (const Locale& l : kLocales)
        if (StrUtil::EqualsNoCase(n, l.name)) return l.lcid;
    return 0;
}

std::wstring LcidToString(uint16_t value)
{
    return std::to_wstring(value);
}

std::wstring GetRegionFromLcid(uint32_t lcid)
{
    std::wstring name = LcidToLocaleName(lcid);
    const size_t underscore = name.find(L'_');
    if (underscore != std::wstring::npos && underscore > 0) name = name.substr(0, underscore);
    const size_t hyphen = name.find(L'-');
    if (hyphen == std::wstring::npos || hyphen == 0) return std::wstring();
    // The last p characters, p being the hyphen's position ("en-US" gives "US").
    return name.substr(name.size() - std::min(hyphen, name.size()));
}

uint16_t GetUserUILanguage()
{
    return LocaleNameToLcid(SystemInfo::userLocaleName().toStdWString());
}

uint16_t GetSystemUILanguage()
{
    return GetUserUILanguage();
}

namespace {

bool localeOf(uint32_t lcid, QLocale& locale)
{
    const std::wstring name = LcidToLocaleName(lcid);
    if (name.empty()) return false;
    locale = QLocale(QString::fromStdWString(name));
    return locale.language() != QLocale::C;
}

std::wstring unknownName(uint32_t lcid)
{
    return std::to_wstring(lcid) + L" - ????";
}

}  // namespace

std::wstring GetLanguageEnglishName(uint32_t lcid)
{
    QLocale locale;
    if (!localeOf(lcid, locale)) return unknownName(lcid);
    return QLocale::languageToString(locale.language()).toStdWString();
}

std::wstring GetLanguageNativeName(uint32_t lcid)
{
    QLocale locale;
    if (!localeOf(lcid, locale)) return unknownName(lcid);
    const QString native = locale.nativeLanguageName();
    return native.isEmpty() ? GetLanguageEnglishName(lcid) : native.toStdWString();
}

std::wstring GetLanguageDisplayName(const std::wstring& localeName)
{
    static QMutex mutex;
    static std::map<std::wstring, std::wstring> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(localeName);
    if (it != cache.end()) return it->second;
    const uint16_t lcid = LocaleNameToLcid(localeName);
    if (!lcid) return std::wstring();
    const std::wstring native = GetLanguageNativeName(lcid);
    const std::wstring english = GetLanguageEnglishName(lcid);
    const std::wstring display = StrUtil::EqualsNoCase(native, english) ? native : native + L" (" + english + L")";
    if (!display.empty()) cache[localeName] = display;
    return display;
}

std::wstring ToSupportedUiLanguage(const std::wstring& language)
{
    std::wstring underscored = language;
    StrUtil::ReplaceAll(underscored, L"-", L"_");
    for (const wchar_t* ui : kUiLanguages) {
        if (StrUtil::EqualsNoCase(language, ui) || StrUtil::EqualsNoCase(underscored, ui)) {
            std::wstring out = language;
            StrUtil::ReplaceAll(out, L"_", L"-");
            return out;
        }
    }
    return L"en-US";
}

}  // namespace LocaleUtil
