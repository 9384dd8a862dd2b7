/*
 * Decides from the registry and the file version of mscoree.dll whether a .NET Framework version,
 * service pack, update or language pack is present. Small readers turn missing keys into an empty
 * text or -1, and the per-version checks combine an install flag with a version floor where one is
 * needed. verifyDotNetRequirement parses a requirement text and dispatches to those checks, adding
 * runtime, service pack and update tests. checkDotNetLanguagePack works from a version and a
 * language subkey instead. Nothing is cached, so each question reads the registry again.
 */
#include "prereq/DotNetDetect.h"

#include "deps/VersionCompare.h"
#include "registry/CRegistry.h"
#include "roots/KnownFolders.h"
#include "util/FileUtil.h"
#include "util/StrUtil.h"

#include <vector>

namespace DotNet {

namespace {

const wchar_t* const kNdp = L"Software\\Microsoft\\NET Framework Setup\\NDP";
const wchar_t* const kNdp11 = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v1.1.4322";
const wchar_t* const kNdp20 = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727";
const wchar_t* const kNdp30Setup = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v3.0\\Setup";
const wchar_t* const kNdp30 = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v3.0";
const wchar_t* const kNdp35 = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v3.5";
const wchar_t* const kNdp4Client = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";
const wchar_t* const kNdp4Full = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const wchar_t* const kPolicy10 = L"Software\\Microsoft\\.NETFramework\\Policy\\v1.0";
const wchar_t* const kActiveSetup10 =
    L"Software\\Microsoft\\Active Setup\\Installed Components\\{78705f0d-e8db-4b2d-8193-982bdda15ecd}";
const wchar_t* const kUpdates4Client = L"Software\\Microsoft\\Updates\\Microsoft .NET Framework 4 Client Profile";
const wchar_t* const kUpdates4Extended = L"Software\\Microsoft\\Updates\\Microsoft .NET Framework 4 Extended";
const wchar_t* const kUpdates = L"Software\\Microsoft\\Updates\\Microsoft .NET Framework";

constexpr uint32_t kRead = KEY_READ;  // 32-bit view

// A missing key, a missing value and an empty text all give an empty result, so callers test for
// empty() alone.
std::wstring readText(const std::wstring& key, const std::wstring& name)
{
    CRegistry reg;
    if (!reg.Open(HKEY_LOCAL_MACHINE, key.c_str(), kRead)) return {};
    std::wstring value;
    uint32_t size = 260;
    if (!reg.QueryStringValue(name.c_str(), value, size)) return {};
    return value;
}

bool keyExists(const std::wstring& key)
{
    CRegistry reg;
    return reg.Open(HKEY_LOCAL_MACHINE, key.c_str(), kRead) == 1;
}

// Numeric comparison of two dotted versions, leading non-digits ("v")
// skipped.
int compareNumeric(const std::wstring& a, const std::wstring& b)
{
    // "v2.0.50727" becomes "2.0.50727"; a text without digits becomes empty.
    const auto strip = [](const std::wstring& t) {
        size_t i = 0;
        while (i < t.size() && (t[i] < L'0' || t[i] > L'9')) ++i;
        return t.substr(i);
    };
    return VersionCompare::Compare(strip(a), strip(b));
}

// A missing key or value reads as -1, which differs from 1, so absence means not installed.
bool installFlag(const std::wstring& key, const wchar_t* name) { return readRegistryDword(key, name) == 1; }

bool versionAtLeast(const std::wstring& found, const std::wstring& required)
{
    return !found.empty() && compareNumeric(found, required) >= 0;
}

bool comparedVersion(const std::wstring& required, const std::wstring& found, bool atLeast, wchar_t* message,
                     unsigned* size)
{
    wchar_t scratch[260] = {};
    unsigned scratchSize = 260;
    // Callers that want no message pass nulls or a zero size; the local buffer then takes the
    // text, so the comparison has somewhere to write.
    if (!message || !size || *size == 0) {
        message = scratch;
        size = &scratchSize;
    }
    return FileUtil::CompareVersionText(required.c_str(), found.c_str(), atLeast, message, size);
}

bool checkLangPackFlagAndVersion(const std::wstring& key, const wchar_t* flag, const std::wstring& version,
                                 bool atLeast, wchar_t* message, unsigned* size)
{
    // The flag must be exactly 1 and a version must be present before anything is compared; on
    // these early returns message is left as it was.
    if (!installFlag(key, flag)) return false;
    const std::wstring found = readText(key, L"Version");
    if (found.empty()) return false;
    return comparedVersion(version, found, atLeast, message, size);
}

std::wstring lower(const std::wstring& t) { return StrUtil::ToLower(t); }

}  // namespace

// The value is widened from unsigned, so -1 cannot be mistaken for stored data: a stored
// 0xFFFFFFFF comes back as 4294967295.
int64_t readRegistryDword(const std::wstring& key, const std::wstring& name)
{
    CRegistry reg;
    if (!reg.Open(HKEY_LOCAL_MACHINE, key.c_str(), kRead)) return -1;
    uint32_t value = 0;
    if (!reg.QueryIntValue(name.c_str(), value)) return -1;
    return value;
}

bool registryVersionAtLeast(const std::wstring& key, const std::wstring& name, const std::wstring& required)
{
    return VersionCompare::Compare(readText(key, name), required) >= 0;
}

// The table runs from the highest bound down and the first bound not above the release wins, so
// new entries must keep that order. For example 394300 is below 394802 but reaches 394254 and
// gives "4.6.1". The -1 of a missing value falls through to "0", which ranks below the listed
// names.
std::wstring releaseNameOf(int64_t release)
{
    static const struct {
        int64_t bound;
        const wchar_t* name;
    } kReleases[] = {{460798, L"4.7"}, {394802, L"4.6.2"}, {394254, L"4.6.1"}, {393295, L"4.6"},
                     {379893, L"4.5.2"}, {378675, L"4.5.1"}, {378389, L"4.5"}};
    for (const auto& r : kReleases)
        if (release >= r.bound) return r.name;
    return L"0";
}

std::wstring releaseVersionName(const std::wstring& key) { return releaseNameOf(readRegistryDword(key, L"Release")); }

bool isDotNet10Installed()
{
    CRegistry reg;
    if (!reg.Open(HKEY_LOCAL_MACHINE, kPolicy10, kRead)) return false;
    std::wstring name, data;
    uint32_t type = 0;
    // The build number is looked for as a value name, not as data. The loop ends at the first
    // result other than 0, and the count bounds it should that never come.
    for (int i = 0; i < 100000 && reg.EnumValue(name, data, type) == 0; ++i)
        if (name == L"3705") return true;
    return false;
}

bool isDotNet11Installed() { return installFlag(kNdp11, L"Install"); }
bool isDotNet20Installed() { return installFlag(kNdp20, L"Install"); }
bool isDotNet30Installed()
{
    return installFlag(kNdp30Setup, L"InstallSuccess") && registryVersionAtLeast(kNdp30Setup, L"Version", L"3.0.4506.26");
}
bool isDotNet35Installed()
{
    return installFlag(kNdp35, L"Install") && registryVersionAtLeast(kNdp35, L"Version", L"3.5.21022.8");
}
bool isDotNet40ClientInstalled()
{
    return installFlag(kNdp4Client, L"Install") && registryVersionAtLeast(kNdp4Client, L"Version", L"4.0.30319.0");
}
bool isDotNet40FullInstalled()
{
    return installFlag(kNdp4Full, L"Install") && registryVersionAtLeast(kNdp4Full, L"Version", L"4.0.30319.0");
}
// 4.5 uses the same v4 key as 4.0, so the version floor alone separates them: 4.0.30319 fails
// here, 4.5.50709 passes.
bool isDotNet45ClientInstalled()
{
    return installFlag(kNdp4Client, L"Install") && registryVersionAtLeast(kNdp4Client, L"Version", L"4.5.0.0");
}
bool isDotNet45FullInstalled()
{
    return installFlag(kNdp4Full, L"Install") && registryVersionAtLeast(kNdp4Full, L"Version", L"4.5.0.0");
}

bool isDotNet4ClientUpdateInstalled(const std::wstring& update)
{
    // Without the test for an empty name the path would stop at the parent key and no longer name
    // an update.
    return !update.empty() && keyExists(std::wstring(kUpdates4Client) + L"\\" + update);
}
bool isDotNet4ExtendedUpdateInstalled(const std::wstring& update)
{
    return !update.empty() && keyExists(std::wstring(kUpdates4Extended) + L"\\" + update);
}
bool isDotNetUpdateInstalled(const std::wstring& releaseName, const std::wstring& update)
{
    if (releaseName.empty() || update.empty()) return false;
    return keyExists(std::wstring(kUpdates) + L" " + releaseName + L"\\" + update);
}

int dotNet10ServicePack()
{
    // No Tablet PC or Media Center edition here: the first key answers.
    const std::wstring version = readText(kActiveSetup10, L"Version");
    // The service pack is the number after the last comma: "1,0,3705,3" gives 3. A missing
    // version, no comma or nothing after it gives -1.
    const size_t comma = version.rfind(L',');
    if (version.empty() || comma == std::wstring::npos || comma + 1 >= version.size()) return -1;
    return StrUtil::StrToInt(version.substr(comma + 1));
}

std::wstring shimPath()
{
    return KnownFolders::fromWindowsPath(QStringLiteral("C:\\Windows\\System32\\mscoree.dll")).toStdWString();
}

bool isClrRuntimeAvailable(const std::wstring& runtime)
{
    if (runtime.empty()) return false;
    uint32_t ms = 0, ls = 0;
    if (FileUtil::GetFileVersionNumbers(shimPath(), ms, ls) != 0) return false;
    // Each 32-bit half packs two 16-bit parts: ms 0x00040000 and ls 0x766F0000 become
    // "4.0.30319.0".
    const std::wstring shim = std::to_wstring(ms >> 16) + L"." + std::to_wstring(ms & 0xFFFF) + L"." +
                              std::to_wstring(ls >> 16) + L"." + std::to_wstring(ls & 0xFFFF);
    // A shim older than 2 vouches for the 1.0 runtime alone, and on an exact match. From version 2
    // on, a shim accepts runtimes up to its own version, so 4.0.30319 also answers for v2.0.50727.
    if ((ms >> 16) < 2) return runtime == L"v1.0.3705" && compareNumeric(shim, L"1.0.3705") == 0;
    return compareNumeric(shim, runtime) >= 0;
}

// Peels the text from the left: version, then service pack, then update. ".NET Framework 4.5 SP1"
// gives v "4.5", r "4.5", sp 1 and no update, with the Full profile as the default when Client is
// not named.
bool verifyDotNetRequirement(const std::wstring& requirement)
{
    std::wstring t = requirement;
    StrUtil::ReplaceAll(t, L".NET Framework ", L"");
    const bool client = t.find(L"Client") != std::wstring::npos;
    StrUtil::ReplaceAll(t, client ? L"Client" : L"Full", L"");
    const std::wstring profile = client ? L"Client" : L"Full";

    const std::wstring v = t.substr(0, t.find(L' '));
    const std::wstring versionSet = v + L" ";
    StrUtil::TrimLeft(t, versionSet.c_str());
    std::vector<std::wstring> parts;
    StrUtil::Split(v, L".", parts, false, false);
    // r keeps at most two parts and selects the branch, while v keeps the full text for the
    // registry comparison: "4.7.2" gives r "4.7".
    std::wstring r = parts.empty() ? L"0" : parts[0];
    if (parts.size() >= 2) r += L"." + parts[1];

    int sp = 0;
    if (!t.empty() && t.compare(0, 2, L"SP") == 0) {
        const std::wstring token = t.substr(2, t.find(L' ', 2) == std::wstring::npos ? std::wstring::npos : t.find(L' ', 2) - 2);
        sp = StrUtil::StrToInt(token);
        const std::wstring spSet = L"SP" + token;
        StrUtil::TrimLeft(t, spSet.c_str());
        StrUtil::TrimLeft(t, L" ");
    }
    std::wstring update;
    if (!t.empty() && t.compare(0, 2, L"KB") == 0) update = t.substr(0, t.find(L' '));
    const bool needsUpdate = !update.empty();

    const std::wstring rl = lower(r);
    // With no service pack asked for, even the -1 of a missing value passes; once one is named, -1
    // fails.
    const auto spAtLeast = [&](int64_t installed) { return sp <= 0 || installed >= sp; };
    // compareNumeric skips a leading "v", so the digit test is what keeps "v4.6" out of this
    // branch, where the key would become "vv4".
    if (compareNumeric(r, L"4.6") >= 0 && !rl.empty() && rl[0] >= L'0' && rl[0] <= L'9') {
        const std::wstring key = std::wstring(kNdp) + L"\\v" + (parts.empty() ? L"0" : parts[0]) + L"\\" + profile;
        if (!registryVersionAtLeast(key, L"Version", v)) return false;
        if (!needsUpdate) return true;
        const std::wstring release = releaseVersionName(key);
        // A newer release is taken to include the update: for a 4.6 requirement, release 394254 is
        // "4.6.1" and passes at once, while 393295 is "4.6" and needs the update's own key.
        return compareNumeric(release, r) > 0 || isDotNetUpdateInstalled(release, update);
    }
    const auto updateOk = [&] {
        if (!needsUpdate) return true;
        return client ? isDotNet4ClientUpdateInstalled(update) : isDotNet4ExtendedUpdateInstalled(update);
    };
    if (rl == L"4.5") {
        if (!(client ? isDotNet45ClientInstalled() : isDotNet45FullInstalled())) return false;
        // Service pack 1 of 4.5 is judged by a version of at least 4.5.50938, not by a service
        // pack value.
        if (sp == 1) {
            const std::wstring found = readText(client ? kNdp4Client : kNdp4Full, L"Version");
            if (!comparedVersion(L"4.5.50938", found, true, nullptr, nullptr)) return false;
        }
        return updateOk();
    }
    if (rl == L"4" || rl == L"4.0") {
        if (!(client ? isDotNet40ClientInstalled() : isDotNet40FullInstalled())) return false;
        // For 4.0 the Servicing value plays the part that SP plays for the older versions.
        if (!spAtLeast(readRegistryDword(client ? kNdp4Client : kNdp4Full, L"Servicing"))) return false;
        return updateOk();
    }
    // 3.5 and 3.0 are layers on top of 2.0 and run on its runtime, so the lower versions and the
    // v2.0.50727 runtime must be there as well.
    if (rl == L"3.5")
        return isDotNet20Installed() && isDotNet30Installed() && isDotNet35Installed() &&
               isClrRuntimeAvailable(L"v2.0.50727") && spAtLeast(readRegistryDword(kNdp35, L"SP"));
    if (rl == L"3" || rl == L"3.0")
        return isDotNet20Installed() && isDotNet30Installed() && isClrRuntimeAvailable(L"v2.0.50727") &&
               spAtLeast(readRegistryDword(kNdp30, L"SP"));
    if (rl == L"2" || rl == L"2.0")
        return isDotNet20Installed() && isClrRuntimeAvailable(L"v2.0.50727") && spAtLeast(readRegistryDword(kNdp20, L"SP"));
    if (rl == L"1.1")
        return isDotNet11Installed() && isClrRuntimeAvailable(L"v1.1.4322") && spAtLeast(readRegistryDword(kNdp11, L"SP"));
    if (rl == L"1" || rl == L"1.0")
        return isDotNet10Installed() && isClrRuntimeAvailable(L"v1.0.3705") && spAtLeast(dotNet10ServicePack());
    return false;
}

bool checkDotNetLanguagePack(const std::wstring& language, const std::wstring& version, bool client, bool atLeast,
                             wchar_t* message, unsigned* size)
{
    std::vector<std::wstring> parts;
    StrUtil::Split(version, L".", parts, false, false);
    // Missing parts count as 0, so "4" is treated as 4.0.
    const int major = parts.empty() ? 0 : StrUtil::StrToInt(parts[0]);
    const int minor = parts.size() < 2 ? 0 : StrUtil::StrToInt(parts[1]);
    const auto at = [&](const std::wstring& key) { return key + L"\\" + language; };
    if (compareNumeric(version, L"4.6") >= 0) {
        const std::wstring key = std::wstring(kNdp) + L"\\v" + (parts.empty() ? L"0" : parts[0]) + L"\\" +
                                 (client ? L"Client" : L"Full");
        // The framework itself must reach the version first; the language subkey under the same
        // profile is looked at after that.
        if (!registryVersionAtLeast(key, L"Version", version)) return false;
        return checkLangPackFlagAndVersion(at(key), L"Install", version, atLeast, message, size);
    }
    if (major == 4) {
        // This floor applies to the requested version, not to the installed one: asking for
        // 4.0.20506 is refused before the registry is read.
        if (!comparedVersion(minor == 5 ? L"4.5.50501" : L"4.0.30319", version, true, message, size)) return false;
        return checkLangPackFlagAndVersion(at(client ? kNdp4Client : kNdp4Full), L"Install", version, atLeast, message,
                                           size);
    }
    // Either 3.5 base version will do; the second comparison runs just when the first one fails.
    if (major == 3 && minor == 5 &&
        (comparedVersion(L"3.5.30729.1", version, atLeast, message, size) ||
         comparedVersion(L"3.5.21022.08", version, atLeast, message, size)))
        return checkLangPackFlagAndVersion(at(kNdp35), L"Install", version, atLeast, message, size);
    if (major == 3 && minor == 0 && comparedVersion(L"v3.0.04506.30", version, atLeast, message, size))
        return checkLangPackFlagAndVersion(at(kNdp30Setup), L"InstallSuccess", version, atLeast, message, size);
    // For 2.0 and 1.1 the pack's own Version is not read: the Install flag shows that it is there,
    // and the fixed runtime version stands as the found one in the last comparison.
    if (major == 2 && minor == 0 && comparedVersion(L"v2.0.50727", version, atLeast, message, size))
        return installFlag(at(kNdp20), L"Install") && comparedVersion(version, L"v2.0.50727", atLeast, message, size);
    if (major == 1 && minor == 1 && comparedVersion(L"v1.1.4322", version, atLeast, message, size))
        return installFlag(at(kNdp11), L"Install") && comparedVersion(version, L"v1.1.4322", atLeast, message, size);
    return false;
}

}  // namespace DotNet
