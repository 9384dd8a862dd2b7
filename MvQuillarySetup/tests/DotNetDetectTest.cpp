#include "prereq/DotNetDetect.h"
#include "prereq/ProductChecks.h"
#include "registry/CRegistry.h"

#include "SuiteConfig.h"
#include "TestEnv.h"
#include "versionresource/tests/PeVersionFixture.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

const std::wstring kNdp = L"Software\\Microsoft\\NET Framework Setup\\NDP\\";

void dword(const std::wstring& key, const wchar_t* name, uint32_t value)
{
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS));
    ASSERT_EQ(reg.SetIntValue(name, value), 0u);
}

void text(const std::wstring& key, const wchar_t* name, const wchar_t* value)
{
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS));
    ASSERT_EQ(reg.SetStringValue(name, value), 0u);
}

void makeKey(const std::wstring& key)
{
    CRegistry reg;
    reg.Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
}

// The runtime shim as a PE file whose only content is its version resource.
void writeShim(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    using namespace PeVersionFixture;
    QByteArray block = versionBlock({{0x0409, 0x04B0}}, {{QStringLiteral("040904b0"), {{"FileVersion", "x"}}}});
    const int fixed = 40;  // after the block's header and its key
    put32(block, fixed + 8, uint32_t(a) << 16 | b);
    put32(block, fixed + 12, uint32_t(c) << 16 | d);
    ASSERT_TRUE(TestEnv::writeFile(QString::fromStdWString(DotNet::shimPath()), peWithVersion(block)));
}

TEST(DotNetDetectTest, EveryReleaseNumberHasItsName)
{
    struct Case {
        int64_t release;
        const wchar_t* name;
    };
    const Case cases[] = {{-1, L"0"},        {378388, L"0"},      {378389, L"4.5"},   {378500, L"4.5"},
                          {378675, L"4.5.1"}, {379893, L"4.5.2"}, {393295, L"4.6"},   {394000, L"4.6"},
                          {394254, L"4.6.1"}, {394802, L"4.6.2"}, {460798, L"4.7"},   {528040, L"4.7"}};
    for (const Case& c : cases) EXPECT_EQ(DotNet::releaseNameOf(c.release), c.name) << c.release;
    // And through the registry.
    dword(kNdp + L"v4\\Full", L"Release", 394254);
    EXPECT_EQ(DotNet::releaseVersionName(kNdp + L"v4\\Full"), L"4.6.1");
    EXPECT_EQ(DotNet::releaseVersionName(kNdp + L"v4\\Client"), L"0") << "no value";
}

// One registry fixture a case: the values written, then requirement texts
// with whether each is met.
struct Fixture {
    const char* name;
    void (*write)();
    std::vector<std::pair<const wchar_t*, bool>> requirements;
};

TEST(DotNetDetectTest, RegistryFixturesGiveTheirFrameworkVersions)
{
    const Fixture fixtures[] = {
        {"nothing installed", [] {},
         {{L".NET Framework 4.0", false}, {L".NET Framework 2.0", false}, {L".NET Framework 4.7", false},
          {L".NET Framework 9.9", false}}},
        {"4.0 client",
         [] {
             dword(kNdp + L"v4\\Client", L"Install", 1);
             text(kNdp + L"v4\\Client", L"Version", L"4.0.30319");
         },
         {{L".NET Framework 4.0 Client", true}, {L".NET Framework 4.0", false}, {L".NET Framework 4 Client SP1", false},
          {L".NET Framework 4.5 Client", false}}},
        {"4.0 full with servicing 1 and an update",
         [] {
             dword(kNdp + L"v4\\Full", L"Install", 1);
             text(kNdp + L"v4\\Full", L"Version", L"4.0.30319");
             dword(kNdp + L"v4\\Full", L"Servicing", 1);
             makeKey(L"Software\\Microsoft\\Updates\\Microsoft .NET Framework 4 Extended\\KB2468871");
         },
         {{L".NET Framework 4.0 Full", true}, {L".NET Framework 4.0 SP1", true}, {L".NET Framework 4.0 SP2", false},
          {L".NET Framework 4.0 KB2468871", true}, {L".NET Framework 4.0 KB1234567", false}}},
        {"4.5 full, version 4.5.50709",
         [] {
             dword(kNdp + L"v4\\Full", L"Install", 1);
             text(kNdp + L"v4\\Full", L"Version", L"4.5.50709");
         },
         {{L".NET Framework 4.5 Full", true}, {L".NET Framework 4.5 SP1", false}, {L".NET Framework 4.5 SP2", true},
          {L".NET Framework 4.0", true}}},
        {"4.6.1 full (release 394254)",
         [] {
             dword(kNdp + L"v4\\Full", L"Install", 1);
             text(kNdp + L"v4\\Full", L"Version", L"4.6.01055");
             dword(kNdp + L"v4\\Full", L"Release", 394254);
         },
         {{L".NET Framework 4.6.1 Full", true}, {L".NET Framework 4.6.1 Full KB3102467", true},
          {L".NET Framework 4.7", false}, {L".NET Framework 4.6", true},
          // 4.10 is a version above 4.6, not a text below it.
          {L".NET Framework 4.10", false}}},
        {"4.6 (release 393295) with an update key",
         [] {
             text(kNdp + L"v4\\Full", L"Version", L"4.6.00081");
             dword(kNdp + L"v4\\Full", L"Release", 393295);
             makeKey(L"Software\\Microsoft\\Updates\\Microsoft .NET Framework 4.6\\KB3045563");
         },
         {{L".NET Framework 4.6 KB3045563", true}, {L".NET Framework 4.6 KB3000000", false}}},
        {"4.10 full",
         [] { text(kNdp + L"v4\\Full", L"Version", L"4.10.0"); },
         {{L".NET Framework 4.10", true}, {L".NET Framework 4.9", true}, {L".NET Framework 4.11", false}}},
        {"3.5 SP1 on 2.0 and 3.0 with the shim",
         [] {
             dword(kNdp + L"v2.0.50727", L"Install", 1);
             dword(kNdp + L"v3.0\\Setup", L"InstallSuccess", 1);
             text(kNdp + L"v3.0\\Setup", L"Version", L"3.0.4506.648");
             dword(kNdp + L"v3.5", L"Install", 1);
             text(kNdp + L"v3.5", L"Version", L"3.5.30729.1");
             dword(kNdp + L"v3.5", L"SP", 1);
             writeShim(4, 0, 40305, 0);
         },
         {{L".NET Framework 3.5", true}, {L".NET Framework 3.5 SP1", true}, {L".NET Framework 3.5 SP2", false},
          {L".NET Framework 3.0", true}, {L".NET Framework 3.0 SP1", false}, {L".NET Framework 2.0", true},
          {L".NET Framework 1.1", false}}},
        {"3.5 without the shim",
         [] {
             dword(kNdp + L"v2.0.50727", L"Install", 1);
             dword(kNdp + L"v3.0\\Setup", L"InstallSuccess", 1);
             text(kNdp + L"v3.0\\Setup", L"Version", L"3.0.4506.648");
             dword(kNdp + L"v3.5", L"Install", 1);
             text(kNdp + L"v3.5", L"Version", L"3.5.30729.1");
         },
         {{L".NET Framework 3.5", false}, {L".NET Framework 2.0", false}}},
        {"1.0 with the 1.0 shim and service pack 3",
         [] {
             text(L"Software\\Microsoft\\.NETFramework\\Policy\\v1.0", L"3705", L"3321-3705");
             text(L"Software\\Microsoft\\Active Setup\\Installed Components\\{78705f0d-e8db-4b2d-8193-982bdda15ecd}",
                  L"Version", L"1,0,3705,3");
             writeShim(1, 0, 3705, 0);
         },
         {{L".NET Framework 1.0", true}, {L".NET Framework 1.0 SP3", true}, {L".NET Framework 1.0 SP4", false},
          {L".NET Framework 1.1", false}}},
    };
    for (const Fixture& f : fixtures) {
        // Each fixture on a clean machine.
        QFile::remove(TestEnv::root() + QLatin1String("/var/lib/quillary/registry/HKLM.json"));
        QFile::remove(QString::fromStdWString(DotNet::shimPath()));
        f.write();
        for (const auto& [requirement, met] : f.requirements)
            EXPECT_EQ(DotNet::verifyDotNetRequirement(requirement), met)
                << f.name << ": " << QString::fromWCharArray(requirement).toStdString();
    }
}

TEST(DotNetDetectTest, LanguagePacksAreFoundUnderTheirVersionsKey)
{
    dword(kNdp + L"v4\\Client", L"Install", 1);
    text(kNdp + L"v4\\Client", L"Version", L"4.6.01055");
    dword(kNdp + L"v4\\Client\\1033", L"Install", 1);
    text(kNdp + L"v4\\Client\\1033", L"Version", L"4.6.01055");
    dword(kNdp + L"v3.5\\1031", L"Install", 1);
    text(kNdp + L"v3.5\\1031", L"Version", L"3.5.30729.1");
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Setup/WindowsVersion", "6.1.7601.;1.0");
    config.sync();
    wchar_t message[260] = L"";
    unsigned size = 260;
    EXPECT_TRUE(DotNet::checkDotNetLanguagePack(L"1033", L"4.6.1", true, true, message, &size));
    EXPECT_FALSE(DotNet::checkDotNetLanguagePack(L"1033", L"4.6.1", false, true, message, &size)) << "Full differs";
    EXPECT_FALSE(DotNet::checkDotNetLanguagePack(L"1031", L"4.6.1", true, true, message, &size));
    EXPECT_TRUE(DotNet::checkDotNetLanguagePack(L"1031", L"3.5.30729.1", false, true, message, &size));
    EXPECT_FALSE(DotNet::checkDotNetLanguagePack(L"1031", L"3.5.30729.2", false, true, message, &size));

    // The product check over the same keys.
    Setup::tagINSTALLSTATE state{}, action{};
    wchar_t title[260] = L"";
    EXPECT_TRUE(DotnetLangPacksVerCheck(1, nullptr, &state, &action, L"1033;4.6.1;Client", message, title, &size));
    EXPECT_EQ(state, Setup::INSTALLSTATE_INSTALLED);
    EXPECT_EQ(action, Setup::INSTALLSTATE_NOT_INSTALL);
    EXPECT_TRUE(DotnetLangPacksVerCheck(1, nullptr, &state, &action, L"1031;4.6.1", message, title, &size));
    EXPECT_EQ(state, Setup::INSTALLSTATE_NOT_INSTALLED);
    EXPECT_EQ(action, Setup::INSTALLSTATE_INSTALL);
}

TEST(DotNetDetectTest, WindowsEightClientsHaveTheLanguagePacks)
{
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Setup/WindowsVersion", "6.2.9200.;0.0");
    config.sync();
    Setup::tagINSTALLSTATE state{}, action{};
    wchar_t message[260] = L"", title[260] = L"";
    unsigned size = 260;
    EXPECT_TRUE(DotnetLangPacksVerCheck(1, nullptr, &state, &action, L"1033;4.0", message, title, &size));
    EXPECT_EQ(state, Setup::INSTALLSTATE_INSTALLED);
    config.setValue("Setup/WindowsProductType", 3);
    config.sync();
    EXPECT_TRUE(DotnetLangPacksVerCheck(1, nullptr, &state, &action, L"1033;4.0", message, title, &size));
    EXPECT_EQ(state, Setup::INSTALLSTATE_NOT_INSTALLED) << "a server is asked";
}

}  // namespace
