/*
 * Answers, for one product at a time, whether it is already on the machine and what setup should
 * do about it. The exported checks share one signature and hand their result back through state
 * and action, while the return value mostly tells whether the check could run. Many write a "not
 * installed" pair first and replace it once a registry value, file version or installer record is
 * good enough, so an early return leaves a usable answer. The VC runtime exports are thin entries
 * to a few shared helpers, chosen by runtime version and architecture. Product texts and package
 * properties go through the registered PrereqProductAccess hooks, which must be set beforehand to
 * have any effect.
 */
#include "prereq/ProductChecks.h"

#include "msg/MsgUtil.h"
#include "msi/MsiProductStore.h"
#include "prereq/DotNetDetect.h"
#include "prereq/RequirementChecks.h"
#include "registry/CRegistry.h"
#include "roots/KnownFolders.h"
#include "util/FileUtil.h"
#include "util/StrUtil.h"
#include "util/SystemUtil.h"

#include <cpuid.h>
#include <vector>

using namespace Setup;

namespace {

// Since the count includes the terminator, the longest parameter that SplitCheckParameter accepts
// has 63 characters.
constexpr size_t kParameterBuffer = 64;  // characters, with the end

// Either pointer may be null, in which case that half of the answer is dropped. The pair (2, 7)
// stands for installed and do not install, (1, 8) for not installed and install.
void set(tagINSTALLSTATE* state, tagINSTALLSTATE* action, int s, int a)
{
    if (state) *state = tagINSTALLSTATE(s);
    if (action) *action = tagINSTALLSTATE(a);
}

// A null parameter becomes an empty text here, because constructing a std::wstring from a null
// pointer is undefined.
std::wstring param(const wchar_t* p) { return p ? std::wstring(p) : std::wstring(); }

std::wstring readString(uint32_t access, const std::wstring& key, const std::wstring& name, HKEY root = HKEY_LOCAL_MACHINE)
{
    return ReadRegistryString(root, access, key, name);
}

// installed >= required, numerically and part by part.
bool atLeast(const std::wstring& installed, const std::wstring& required)
{
    // An empty text means the registry value was missing, and that must fail even when the
    // requirement is empty too.
    if (installed.empty()) return false;
    wchar_t scratch[260] = {};
    unsigned size = 260;
    // The requirement goes first and the installed version second; swapping them would turn the
    // test round. The scratch text is dropped on return.
    return FileUtil::CompareVersionText(required.c_str(), installed.c_str(), true, scratch, &size);
}

// Sends the text with message type 128, the error status. Without a product or a registered
// setMessage nothing happens, and the check's state and action still stand.
void productMessage(CProduct* product, const std::wstring& text, const std::wstring& title)
{
    const PrereqProductAccess& a = Prereq::productAccess();
    if (product && a.setMessage) a.setMessage(product, 128, text, title);
}

std::wstring systemFile(const wchar_t* name)
{
    return KnownFolders::fromWindowsPath(QStringLiteral("C:\\Windows\\System32\\") + QString::fromWCharArray(name))
        .toStdWString();
}

bool hasSse2()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 returns the highest supported leaf in a, so a value below 1 means the feature leaf
    // read next does not exist.
    if (!__get_cpuid(0, &a, &b, &c, &d) || a < 1) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // In leaf 1, bit 26 of EDX is the SSE2 flag.
    return d & (1u << 26);
#else
    // Processors without the cpuid instruction are reported as lacking SSE2.
    return false;
#endif
}

}  // namespace

namespace Prereq {

bool SplitCheckParameter(const wchar_t* parameter, std::wstring& first, std::wstring& rest)
{
    const std::wstring p = param(parameter);
    if (p.size() >= kParameterBuffer) return false;  // refused, never cut
    // Only the first semicolon splits. "14.0;24215" gives "14.0" and "24215", while
    // "1031;4.0;Client" gives "1031" and "4.0;Client", leaving the second split to the caller.
    const size_t semi = p.find(L';');
    if (semi == std::wstring::npos) return false;
    first = p.substr(0, semi);
    rest = p.substr(semi + 1);
    // Both outputs are already overwritten at this point, so after false they may hold half a
    // parameter: ";24215" leaves first empty and rest filled.
    return !first.empty() && !rest.empty();
}

bool CheckVCRuntimeBuild(tagINSTALLSTATE* state, tagINSTALLSTATE* action, const std::wstring& version,
                         const std::wstring& minimumBuild, const std::wstring& architecture)
{
    set(state, action, 1, 0);
    // The architecture becomes part of the registry key. A wrong one returns false with the pair
    // (1, 0) already written.
    if (architecture != L"x64" && architecture != L"x86") return false;
    CRegistry reg;
    const std::wstring key = L"SOFTWARE\\Microsoft\\VisualStudio\\" + version + L"\\VC\\Runtimes\\" + architecture;
    // The build is widened to 64 bits for the comparison, so a DWORD above 2147483647 does not
    // turn negative.
    uint32_t build = 0;
    if (reg.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ | KEY_WOW64_32KEY) && reg.QueryIntValue(L"Bld", build) &&
        int64_t(build) >= StrUtil::StrToInt(minimumBuild))
        set(state, action, 2, 7);
    // A missing key or a build that is too low still counts as a completed check; the pair (1, 0)
    // carries the answer.
    return true;
}

}  // namespace Prereq

namespace {

bool vc2015(tagINSTALLSTATE* state, tagINSTALLSTATE* action, const wchar_t* parameter, const wchar_t* arch)
{
    // The version is fixed, so the whole parameter is the minimum build and is not split.
    return Prereq::CheckVCRuntimeBuild(state, action, L"14.0", param(parameter), arch);
}

bool vc2012(tagINSTALLSTATE* state, tagINSTALLSTATE* action, const std::wstring& minimum, bool x64)
{
    set(state, action, 1, 0);
    std::wstring version;
    if (x64) {
        // A 64-bit runtime has no place on a 32-bit system, so the action becomes 6 (skip) and the
        // check still succeeds.
        if (!SystemUtil::Is64BitOS()) {
            set(state, action, 1, 6);
            return true;
        }
        // The 64-bit view is requested explicitly, since a 32-bit process would otherwise be
        // redirected to the 32-bit branch.
        version = readString(KEY_READ | KEY_WOW64_64KEY, L"SOFTWARE\\Microsoft\\DevDiv\\VC\\Servicing\\11.0\\RuntimeMinimum",
                             L"Version");
    } else {
        // The 32-bit runtime registers in the 32-bit branch, which on a 64-bit system is spelled
        // out in the path instead of being chosen by a view flag.
        version = readString(KEY_READ,
                             SystemUtil::Is64BitOS()
                                 ? L"SOFTWARE\\Wow6432Node\\Microsoft\\DevDiv\\VC\\Servicing\\11.0\\RuntimeMinimum"
                                 : L"SOFTWARE\\Microsoft\\DevDiv\\VC\\Servicing\\11.0\\RuntimeMinimum",
                             L"Version");
    }
    if (atLeast(version, minimum)) set(state, action, 2, 7);
    return true;
}

// The VC runtime of an installer product code: installed when the
// machine's product store has the product.
bool vcProductCode(tagINSTALLSTATE* state, tagINSTALLSTATE* action, bool x64, const std::wstring& code)
{
    set(state, action, 1, 8);
    if (x64 && !SystemUtil::Is64BitOS()) {
        // Only the action changes; the state stays 1, not installed.
        if (action) *action = INSTALLSTATE_SKIP_INSTALL;
        return true;
    }
    // Only state 5 counts as present. Any other answer leaves the pair (1, 8).
    if (MsiProductStore::queryProductState(QString::fromStdWString(code)) == 5) set(state, action, 2, 7);
    return true;
}

// The part before the semicolon picks the method, and the meaning of the rest follows from it: a
// product code below 11, a dotted version for 11, a build number from 14 on. "14.0;24215" has
// major 14 and asks for build 24215 under the key of "14.0".
bool vcDispatch(tagINSTALLSTATE* state, tagINSTALLSTATE* action, const wchar_t* parameter, bool x64)
{
    set(state, action, 1, 0);
    std::wstring version, rest;
    if (!Prereq::SplitCheckParameter(parameter, version, rest)) return false;
    // Without a dot, find returns npos and substr keeps the whole text, so "14" and "14.0" give
    // the same major.
    const int major = StrUtil::StrToInt(version.substr(0, version.find(L'.')));
    if (major < 11) return vcProductCode(state, action, x64, rest);
    if (major == 11) return vc2012(state, action, rest, x64);
    // These majors end with false and the pair (1, 0).
    if (major == 12 || major == 13) return false;
    return Prereq::CheckVCRuntimeBuild(state, action, version, rest, x64 ? L"x64" : L"x86");
}

}  // namespace

extern "C" {

QUILLARY_PRODUCT_CHECK(MvQuillaryCheck)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    set(state, action, 1, 0);
    const std::wstring version = SystemUtil::Is64BitOS()
                                     ? readString(KEY_READ, L"SOFTWARE\\Wow6432Node\\Melverin\\Melverin Quillary", L"Version")
                                     : readString(KEY_READ | KEY_WOW64_64KEY, L"SOFTWARE\\Melverin\\Melverin Quillary", L"Version");
    // A missing or older version keeps the action at 0, unknown, and not at 8.
    if (atLeast(version, param(parameter))) set(state, action, 2, 7);
    return true;
}

// No default pair is written here: state and action keep the caller's values unless a matching
// installation is found, so the caller must initialise them.
QUILLARY_PRODUCT_CHECK(MvsyncVerCheck)
{
    (void)state, (void)action, (void)parameter, (void)message, (void)title, (void)capacity;
    if (setupMode == 4) return false;
    // An installed version of the product's family at least as new as its
    // package: the product is there already.
    const PrereqProductAccess& a = Prereq::productAccess();
    std::wstring upgradeCode, version;
    // The order matters: the hook is tested before it is called, and both properties are read
    // before the upgrade code is examined. Without them there is nothing to compare, which is no
    // failure.
    if (!product || !a.getMsiProperty || !a.getMsiProperty(product, L"UpgradeCode", upgradeCode, 1024) ||
        !a.getMsiProperty(product, L"ProductVersion", version, 1024) || upgradeCode.empty())
        return true;
    for (const QString& related : MsiProductStore::relatedProducts(QString::fromStdWString(upgradeCode))) {
        QString installed;
        // A related product whose version cannot be read is passed over, and the search goes on.
        if (MsiProductStore::getProductInfo(related, QStringLiteral("VersionString"), installed) != 0) continue;
        // One relative that is new enough settles it: with 5.2.0 installed and a 5.1.9 package,
        // the result is 2 and 6.
        if (FileUtil::CompareVersionStrings(installed.toStdWString(), version) >= 0) {
            set(state, action, 2, 6);
            break;
        }
    }
    return true;
}

QUILLARY_PRODUCT_CHECK(CheckForGlob)
{
    (void)setupMode, (void)parameter, (void)message, (void)title, (void)capacity;
    set(state, action, 1, 8);
    const PrereqProductAccess& a = Prereq::productAccess();
    std::wstring code;
    // A package that names no product code has no dependency to test, so the pair (1, 8) stands.
    if (!product || !a.getMsiProperty || !a.getMsiProperty(product, L"GLOBPRODUCTCODE", code, 260) || code.empty())
        return true;
    // Only -1 blocks the installation; every other state lets it go ahead.
    if (MsiProductStore::queryProductState(QString::fromStdWString(code)) != -1) return true;
    set(state, action, 1, 11);
    std::wstring name;
    // The return value is not tested, because an empty name gets a visible substitute on the next
    // line.
    a.getMsiProperty(product, L"GLOBPRODUCTNAME", name, 260);
    if (name.empty()) name = L"## Missing [GLOBPRODUCTNAME] in LPs MSI ##";
    productMessage(product, FormatResourceStringV(63316, name.c_str()), MsgUtil::LoadStringW(63202));
    return false;
}

QUILLARY_PRODUCT_CHECK(CheckForSSE2Support)
{
    (void)setupMode, (void)parameter;
    if (hasSse2()) {
        // On success the action is left as the caller set it.
        if (state) *state = INSTALLSTATE_INSTALLED;
        return true;
    }
    set(state, action, 1, 11);
    // The title buffer is an input here: the text the caller left in it becomes the title of the
    // product message.
    productMessage(product, MsgUtil::LoadStringW(8), title ? std::wstring(title) : std::wstring());
    // The explanation went to the product, so the caller's message buffer is emptied.
    if (message && capacity && *capacity) message[0] = 0;
    return false;
}

QUILLARY_PRODUCT_CHECK(DotnetLangPacksVerCheck)
{
    (void)setupMode, (void)product, (void)title;
    set(state, action, 1, 8);
    // This comes before the parameter is parsed, so on such a system even a malformed parameter
    // gives (2, 7).
    if (Prereq::IsWindows8Client()) {
        set(state, action, 2, 7);
        return true;
    }
    std::wstring language, rest;
    if (!Prereq::SplitCheckParameter(parameter, language, rest)) return false;
    std::wstring version = rest;
    bool client = false;
    // The second split separates the optional profile: "4.0;Client" gives version "4.0" and client
    // true. Any other profile text leaves client false.
    const size_t semi = rest.find(L';');
    if (semi != std::wstring::npos) {
        version = rest.substr(0, semi);
        client = StrUtil::EqualsNoCase(rest.substr(semi + 1), L"Client");
    }
    // A parameter such as "1031;;Client" passes the first split but has no version, so it is
    // refused.
    if (version.empty()) return false;
    if (DotNet::checkDotNetLanguagePack(language, version, client, true, message, capacity)) set(state, action, 2, 7);
    return true;
}

QUILLARY_PRODUCT_CHECK(DotnetVerify)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    set(state, action, 1, 8);
    // An unmet requirement leaves the pair (1, 8) for setup to act on.
    if (DotNet::verifyDotNetRequirement(param(parameter))) set(state, action, 2, 7);
    return true;
}

QUILLARY_PRODUCT_CHECK(CalbrinVerCheck)
{
    (void)setupMode, (void)product, (void)parameter, (void)title;
    const std::wstring key = SystemUtil::Is64BitOS()
                                 ? L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Melverin Calbrin"
                                 : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Melverin Calbrin";
    const std::wstring version = readString(KEY_READ | KEY_WOW64_64KEY, key, L"DisplayVersion");
    // These two releases block the product. The comparison is by whole text, so "6.5.1" does not
    // match, nor does the empty text of a missing key; in those cases state and action are left
    // untouched.
    if (StrUtil::EqualsNoCase(version, L"6.0") || StrUtil::EqualsNoCase(version, L"6.5")) {
        set(state, action, 1, 11);
        if (capacity) Prereq::copyText(message, *capacity, MsgUtil::LoadStringW(12));
    }
    // True is returned even when the product is blocked, so callers have to read the action.
    return true;
}

QUILLARY_PRODUCT_CHECK(IeVerCheck)
{
    (void)setupMode, (void)title;
    std::vector<std::wstring> items;
    StrUtil::Split(param(parameter), L";", items, false, true);
    const std::wstring version =
        readString(KEY_READ | KEY_WOW64_64KEY, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version");
    // The first item is the minimum version; the second and third serve only as inserts for the
    // failure text.
    if (!items.empty() && atLeast(version, items[0])) {
        set(state, action, 2, 7);
        return true;
    }
    set(state, action, 1, 11);
    const std::wstring item1 = items.size() > 1 ? items[1] : std::wstring();
    const std::wstring item2 = items.size() > 2 ? items[2] : std::wstring();
    // The text must match the number of inserts: 209 takes one, 238 takes two.
    const std::wstring text = items.size() < 3 ? FormatResourceStringV(209, item1.c_str())
                                               : FormatResourceStringV(238, item1.c_str(), item2.c_str());
    productMessage(product, text, MsgUtil::LoadStringW(129));
    const PrereqProductAccess& a = Prereq::productAccess();
    if (product && a.setAlertUrl) a.setAlertUrl(product, L"https://www.microsoft.com/download/internet-explorer");
    if (message && capacity && *capacity) message[0] = 0;
    return false;
}

QUILLARY_PRODUCT_CHECK(MsiVerCheck)
{
    (void)setupMode, (void)product, (void)title;
    unsigned scratchSize = 260;
    wchar_t scratch[260] = {};
    // Buffer and size are switched together under the same condition, so the size passed on always
    // describes the buffer passed on.
    wchar_t* buffer = message && capacity && *capacity ? message : scratch;
    unsigned* size = message && capacity && *capacity ? capacity : &scratchSize;
    const std::wstring msi = systemFile(L"msi.dll");
    if (FileUtil::CheckFileVersion(msi.c_str(), param(parameter).c_str(), true, buffer, size))
        set(state, action, 2, 7);
    else
        set(state, action, 1, 8);
    return true;
}

QUILLARY_PRODUCT_CHECK(MsxmlVerCheck)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    set(state, action, 1, 8);
    // HKEY_CLASSES_ROOT is the machine's SOFTWARE\Classes here.
    CRegistry reg;
    // The value's content is not examined. It is enough that VersionList has a value named by the
    // parameter.
    std::wstring value;
    uint32_t size = 260;
    if (reg.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{2933BF90-7B36-11D2-B20E-00C04F983E60}\\VersionList",
                 KEY_READ | KEY_WOW64_64KEY) &&
        reg.QueryStringValue(param(parameter).c_str(), value, size))
        set(state, action, 2, 7);
    return true;
}

QUILLARY_PRODUCT_CHECK(OsVerCheck)
{
    (void)setupMode, (void)product, (void)title;
    unsigned scratchSize = 1024;
    // CheckOsVersion returns 2 when met and 1 when not. Without a capacity 1024 is assumed, so a
    // non-null message must then have that much room.
    const bool met = Prereq::CheckOsVersion(param(parameter), message, capacity ? capacity : &scratchSize) == 2;
    set(state, action, met ? 2 : 1, met ? 7 : 11);
    return true;
}

QUILLARY_PRODUCT_CHECK(VC2012Redistx64check)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    // The whole parameter is the minimum dotted version, with no semicolon to split.
    return vc2012(state, action, param(parameter), true);
}

QUILLARY_PRODUCT_CHECK(VC2012Redistx86check)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    return vc2012(state, action, param(parameter), false);
}

QUILLARY_PRODUCT_CHECK(VCRedist2015x64check)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    return vc2015(state, action, parameter, L"x64");
}

QUILLARY_PRODUCT_CHECK(VCRedist2015x86check)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    return vc2015(state, action, parameter, L"x86");
}

QUILLARY_PRODUCT_CHECK(VCRedistCheckx64)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    return vcDispatch(state, action, parameter, true);
}

QUILLARY_PRODUCT_CHECK(VCRedistCheckx86)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    return vcDispatch(state, action, parameter, false);
}

QUILLARY_PRODUCT_CHECK(VCx64RedisCheck)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    // The whole parameter is the product code, so the 64-character limit of the splitting checks
    // does not apply.
    return vcProductCode(state, action, true, param(parameter));
}

QUILLARY_PRODUCT_CHECK(VCx86RedisCheck)
{
    (void)setupMode, (void)product, (void)message, (void)title, (void)capacity;
    return vcProductCode(state, action, false, param(parameter));
}

QUILLARY_PRODUCT_CHECK(WMFCheck)
{
    (void)setupMode, (void)product, (void)parameter, (void)message, (void)title, (void)capacity;
    set(state, action, 1, 8);
    // Only 64-bit systems before Vista are examined; all others get (2, 7) without a registry
    // read.
    if (SystemUtil::Is64BitOS() && !SystemUtil::IsVistaOrLater()) {
        CRegistry reg;
        std::wstring value;
        uint32_t size = 260;
        // The presence of the date is what counts, not its value.
        const bool found =
            reg.Open(HKEY_LOCAL_MACHINE,
                     L"SOFTWARE\\Microsoft\\Updates\\Windows Media Format 9.5 Runtime x64 Edition\\SP0\\WMFDist64",
                     KEY_READ | KEY_WOW64_64KEY) &&
            reg.QueryStringValue(L"InstalledDate", value, size);
        set(state, action, found ? 2 : 1, found ? 7 : 8);
        return true;
    }
    set(state, action, 2, 7);
    return true;
}

}  // extern "C"
