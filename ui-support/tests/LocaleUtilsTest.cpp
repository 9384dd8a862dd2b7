// The UI's language from the user's locale.
#include "LocaleUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(LocaleUtils, FromTheUsersLocale) {
    struct Case {
        const char* posix;
        const wchar_t* raw;
        const wchar_t* program;
        bool supported;
        const wchar_t* code;
        bool install;
    };
    const Case cases[] = {
        {"en_GB.UTF-8", L"en-GB", L"en-US", true, L"ENU", true},
        {"fr_CA.UTF-8", L"fr-CA", L"fr-FR", true, L"FRA", true},
        {"pt_PT.UTF-8", L"pt-PT", L"pt-PT", true, L"PTG", true},
        {"pt_AO.UTF-8", L"pt-AO", L"pt-BR", true, L"PTB", false},
        {"zh_HK.UTF-8", L"zh-HK", L"zh-CN", true, L"CHS", false},
        {"sr_RS@latin", L"sr-RS", L"en-US", false, L"ENU", false},
        {"C", L"en-US", L"en-US", true, L"ENU", true},
        {"nl_NL.UTF-8", L"nl-NL", L"en-US", false, L"ENU", true},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.posix, 1);
        std::wstring raw, program, code;
        EXPECT_TRUE(LocaleUtils::GetRawOSLocale(raw));
        EXPECT_EQ(raw, c.raw) << c.posix;
        EXPECT_EQ(LocaleUtils::GetOSLocale(program), c.supported) << c.posix;
        EXPECT_EQ(program, c.program) << c.posix;
        LocaleUtils::GetISOLocale(code);
        EXPECT_EQ(code, c.code) << c.posix;
        EXPECT_EQ(LocaleUtils::IsInstallLanguageSupported(raw), c.install) << c.posix;
    }
    uint32_t lcid = 0;
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_TRUE(LocaleUtils::GetRawLCID(lcid));
    EXPECT_EQ(lcid, 1033u);
}

TEST(LocaleUtils, ListsIgnoreCase) {
    std::wstring name, code;
    EXPECT_TRUE(LocaleUtils::programLanguageOf(L"EN-us", name));
    EXPECT_EQ(name, L"EN-us");
    EXPECT_TRUE(LocaleUtils::MapOSToISOLocale(L"ZH-tw", code));
    EXPECT_EQ(code, L"CHT");
    EXPECT_FALSE(LocaleUtils::MapOSToISOLocale(L"xx-XX", code));
    EXPECT_EQ(code, L"ENU");
    EXPECT_TRUE(LocaleUtils::IsInstallLanguageSupported(L"RO-ro"));
    EXPECT_FALSE(LocaleUtils::IsInstallLanguageSupported(L""));
}
