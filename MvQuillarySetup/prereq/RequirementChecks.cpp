/*
 * Decides whether the machine meets the needs of the setup as a whole: operating system, a
 * configurable callback, graphics hardware and .NET 4. The three checks that take a
 * RequirementCheckResult clear it, run a lower-level function that fills its texts, and remember
 * the outcome for the current INI reader and path, so repeated calls do not run the work again.
 * ResetPrerequisiteChecks forgets those outcomes. The product hooks are kept here as well and must
 * be registered before a product's graphics rules can be found. Most settings that are absent from
 * the INI count as a requirement that is met.
 */
#include "prereq/RequirementChecks.h"

#include "config/CConfigReader.h"
#include "context/CSetupContext.h"
#include "hardware-checks/RequirementChecker.h"
#include "log/CLog.h"
#include "module/CModuleManager.h"
#include "msg/MsgUtil.h"
#include "prereq/DotNetDetect.h"
#include "prereq/WindowsVersion.h"
#include "util/FileUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include <QFileInfo>

#include <vector>

namespace Prereq {

namespace {

// A function-local static is built on first use, so the hooks can be registered even while other
// globals are still being initialised.
PrereqProductAccess& access()
{
    static PrereqProductAccess a;
    return a;
}

// One remembered requirement result and the session it belongs to.
struct RanOnce {
    // Without this flag, a fresh record would match a session with a null reader and an empty
    // path.
    bool ran = false;
    bool result = false;
    // Compared by address only and never dereferenced or owned here.
    const CConfigReader* reader = nullptr;
    std::wstring iniPath;

    bool sameSession(const CConfigReader* r) const
    {
        // The path is compared as well as the pointer, because one reader object may be given
        // another INI and its results would then be stale.
        return ran && reader == r && iniPath == (r ? r->iniPath : std::wstring());
    }
    void remember(const CConfigReader* r, bool value)
    {
        ran = true;
        result = value;
        reader = r;
        iniPath = r ? r->iniPath : std::wstring();
    }
};

// Each check has its own record, so one result never answers for another.
RanOnce g_os, g_callback, g_graphics;

void log(const std::wstring& level, const std::wstring& text)
{
    CLog::Instance().Write(std::wstring(L"Install"), std::wstring(L"CustomCallback"), level, text);
}

// Fills numbered placeholders in order: "[%1] %2" with "SETUP" and "a.dll" gives "[SETUP] a.dll".
// Since %1 is also the start of %10, at most nine values are workable.
std::wstring fill(const std::wstring& text, std::initializer_list<std::wstring> values)
{
    std::wstring out = text;
    int n = 1;
    for (const std::wstring& v : values) StrUtil::ReplaceAll(out, L"%" + std::to_wstring(n++), v);
    return out;
}

std::wstring setupSourceFolder()
{
    CSetupContext* context = CSetupContext::Instance();
    return context ? context->sourceFolder : std::wstring();
}

// A folder of that name does not count.
bool fileExists(const std::wstring& path) { return QFileInfo(QString::fromStdWString(path)).isFile(); }

bool graphicCard(const std::wstring& path, int* status, wchar_t* message, wchar_t* title, unsigned* capacity)
{
    // A missing rule file fails before the hardware engine is asked, and status and the text
    // buffers are not written.
    if (!fileExists(path)) {
        MsgUtil::ThrowSystemMessage(0, fill(L"File does not exist: %1", {path}), 16);
        return false;
    }
    return RunHardwareCheck(path, status, message, title, capacity) == 0;
}

}  // namespace

void setProductAccess(const PrereqProductAccess& a) { access() = a; }
// The reference stays valid for the whole run and shows later registrations, since
// setProductAccess assigns into the same object.
const PrereqProductAccess& productAccess() { return access(); }

void copyText(wchar_t* buffer, unsigned capacity, const std::wstring& text)
{
    // The zero test also protects the subtraction below, which would wrap to a huge unsigned
    // number.
    if (!buffer || capacity == 0) return;
    // With a capacity of 4, "abcdef" is cut to "abc" and the fourth character holds the
    // terminator.
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

// Used for the log line only; an unknown status gives an empty word.
std::wstring CallbackStatusWord(int status)
{
    switch (status) {
    case 0: return L"SUCCECSS";
    case 1: return L"INFO";
    case 2: return L"WARNING";
    case 3: return L"ERROR";
    default: return {};
    }
}

bool IsWindows8Client()
{
    const WindowsVersionInfo v = WindowsVersion::running();
    // Windows Server 2012 also reports 6.2, so product type 1, a workstation, is needed to tell
    // the client apart.
    return v.major == 6 && v.minor == 2 && v.productType == 1;
}

int CheckOsVersion(const std::wstring& requirement, wchar_t* message, unsigned* capacity)
{
    std::vector<std::wstring> items;
    StrUtil::Split(requirement, L".;", items, true, true);
    // Parts are major, minor, build and service pack; those left out stay 0 and so demand nothing
    // further.
    uint32_t req[5] = {0, 0, 0, 0, 0};
    // Negative numbers are raised to 0 before the cast, which would otherwise make them huge
    // requirements.
    for (size_t i = 0; i < items.size() && i < 5; ++i) req[i] = uint32_t(std::max(0, StrUtil::StrToInt(items[i])));
    const WindowsVersionInfo run = WindowsVersion::running();
    // The first differing part decides, and the service pack matters only when major and minor are
    // equal. For "6.1.7601.1", version 6.2 passes without a service pack, while 6.1 needs at least
    // service pack 1. The build number takes no part.
    const bool met = run.major != req[0]   ? run.major > req[0]
                     : run.minor != req[1] ? run.minor > req[1]
                                           : run.spMajor >= req[3];
    if (met) return 2;
    unsigned id;
    // Picks the name of the running system, not of the required one: 5.1 gives 514, 5.2 gives 513.
    if (run.major >= 6) id = 512;
    else if (run.major == 5) id = run.minor == 2 ? 513 : run.minor == 1 ? 514 : 515;
    else id = run.minor == 90 ? 516 : run.minor == 10 ? 517 : 518;
    std::wstring name = MsgUtil::LoadStringW(id);
    if (run.spMajor != 0) name += FormatStringV(MsgUtil::LoadStringW(239).c_str(), int(run.spMajor));
    std::wstring text;
    // Only requirements of major version 5 have texts that name the running system; the others
    // share one general text.
    if (req[0] != 5) {
        text = MsgUtil::LoadStringW(252);
    } else {
        // The text depends on whether a minor version and a service pack are required: 5.1 with
        // service pack 3 gives 213, 5.0 with one 212, 5.1 alone 211 and 5.0 alone 210.
        const unsigned textId = req[3] != 0 ? (req[1] != 0 ? 213 : 212) : (req[1] != 0 ? 211 : 210);
        text = FormatStringV(MsgUtil::LoadStringW(textId).c_str(), name.c_str());
    }
    if (capacity) copyText(message, *capacity, text);
    return 1;
}

// True means the callback ran and response holds its answer. On false after the null test the
// response is blank, except after an exception, when it may be partly filled.
bool RunCustomCallback(const wchar_t* section, CustomCallbackResponse* response)
{
    if (!response) return false;
    *response = CustomCallbackResponse();
    if (!section || !*section) {
        log(L"Error", L"Unable to get 'sectionName' while performing custom callback check !!!");
        return false;
    }
    CSetupContext* context = CSetupContext::Instance();
    CConfigReader* reader = context ? context->configReader : nullptr;
    if (!reader) return false;
    const std::wstring function = reader->GetText(section, L"CB_FUNC");
    const std::wstring sourceName = reader->GetText(section, L"CB_SOURCE_II");
    // Both settings are needed; a section without them has no callback, and this is not logged as
    // an error.
    if (function.empty() || sourceName.empty()) return false;
    const std::wstring source = reader->GetSourcePath(section, L"CB_SOURCE_II");
    // CModuleManager loads only signed libraries of the setup's own folders.
    auto callback = reinterpret_cast<CustomCallback>(CModuleManager::Instance().GetProcAddress(source, function));
    if (!callback) {
        log(L"Error", fill(L"Unable to get custom callback function pointer for [%1] CB_SOURCE=%2 CB_FUNC=%3",
                           {section, source, function}));
        return false;
    }
    // These locals own the texts that params points to, so they must outlive the call.
    const std::wstring language = context->uiLanguage;
    const std::wstring param = reader->GetText(section, L"CB_PARAM");
    const std::wstring description = reader->GetText(section, L"CB_DESCRIPTION");
    const wchar_t* params[3] = {language.c_str(), param.c_str(), description.c_str()};
    log(L"Info", fill(L"Calling custom callback for [%1] CB_SOURCE=%2 CB_FUNC=%3", {section, source, function}));
    // A C++ exception from the callback is logged and ends here instead of passing through setup.
    try {
        callback(params, response);
    } catch (...) {
        log(L"Error", fill(L"Caught exception while executing custom callback for details: section=[%1] CB_SOURCE=%2 "
                           L"CB_FUNC=%3",
                           {section, source, function}));
        return false;
    }
    // The callback's texts are terminated whatever it wrote.
    response->title[kPrereqTextCapacity - 1] = response->message[kPrereqTextCapacity - 1] = 0;
    response->linkTitle[kPrereqTextCapacity - 1] = response->link[kPrereqTextCapacity - 1] = 0;
    log(L"Info", fill(L"Custom callback response: Status=%1 %2 Title=%3 Message=%4 URLTitle=%5 URLLink=%6",
                      {std::to_wstring(response->status), CallbackStatusWord(response->status), response->title,
                       response->message, response->linkTitle, response->link}));
    return true;
}

// Returns the engine's own code, 0 when the hardware passes, and writes status and texts only on
// failure.
int RunHardwareCheck(const std::wstring& rulePath, int* status, wchar_t* message, wchar_t* title, unsigned* capacity)
{
    const int32_t code = Tessor::HWComp::checkHardwareRequirements(rulePath.c_str());
    if (code == 0) return 0;
    // These general texts serve every failure that neither group below claims.
    unsigned textId = 1558, titleId = 1563;
    // The second group is a numeric range, so it relies on the order of the engine's codes: one
    // inserted between its two ends would get the same text.
    if (code == Tessor::HWComp::DeviceBlacklisted) {
        textId = 1557;
        titleId = 1562;
    } else if (code >= Tessor::HWComp::LevelNotSupported && code <= Tessor::HWComp::FormatNotSupported) {
        textId = 1561;
        titleId = 1566;
    }
    // A hardware failure is a warning: 2 leaves bit 7 clear, so it is not marked as blocking.
    if (status) *status = 2;
    // A null capacity becomes 0, which makes copyText write nothing.
    const unsigned cap = capacity ? *capacity : 0;
    copyText(message, cap, MsgUtil::LoadStringW(textId) + L"\r\n");
    copyText(title, cap, MsgUtil::LoadStringW(titleId));
    return code;
}

bool CheckSetupGraphicCard(CConfigReader* reader, int* status, wchar_t* message, wchar_t* title, unsigned* capacity)
{
    if (!reader) return true;
    const std::wstring value = reader->GetText(L"SETUP", L"TESSOR_XML_FILE");
    // Without a configured rule file there is no graphics requirement.
    if (value.empty()) return true;
    return graphicCard(PathUtil::CombinePath(setupSourceFolder(), value), status, message, title, capacity);
}

bool CheckProductGraphicCard(CProduct* product, CConfigReader* reader, int* status, wchar_t* message, wchar_t* title,
                             unsigned* capacity)
{
    const PrereqProductAccess& a = access();
    // Without the name hook the product's section cannot be found, so the check passes.
    if (!reader || !product || !a.getName) return true;
    const std::wstring section = a.getName(product);
    const std::wstring value = reader->GetText(section, L"TESSOR_XML_FILE");
    if (value.empty()) return true;
    const std::wstring exe = a.getExePath ? a.getExePath(product) : std::wstring();
    // The rule file is looked for in the package's own folder: for package "sub/a.msi" and rule
    // file "rules.xml", that is "rules.xml" in folder "sub" of root.
    const auto beside = [&](const std::wstring& root) {
        const QString package = QString::fromStdWString(PathUtil::CombinePath(root, exe));
        return PathUtil::CombinePath(QFileInfo(package).path().toStdWString(), value);
    };
    std::wstring path = beside(setupSourceFolder());
    // The download folder is tried only in a web install and only when the source folder lacks the
    // file. If it is missing there too, graphicCard reports that path.
    if (!fileExists(path) && reader->IsWebInstall()) {
        CSetupContext* context = CSetupContext::Instance();
        path = beside(context ? context->webInstallFolder : std::wstring());
    }
    return graphicCard(path, status, message, title, capacity);
}

bool IsDotNet4Available(CConfigReader* reader)
{
    const std::wstring required = reader ? reader->GetText(L"DOTNET", L"VC_PARAM") : std::wstring();
    // A requirement up to 4.0.0 returns here without a file access: "3.5" passes at once, while
    // "4.5" goes on to the shim.
    if (required.empty() || FileUtil::CompareVersionStrings(L"4.0.0", required) >= 0) return true;
    wchar_t scratch[260] = {};
    unsigned size = 260;
    // The shim's file version is compared with 4.0.0, whatever higher version the INI names.
    return FileUtil::CheckFileVersion(DotNet::shimPath().c_str(), L"4.0.0", true, scratch, &size);
}

}  // namespace Prereq

using namespace Prereq;

extern "C" {

// The title parameter is unnamed and stays unwritten, so callers supply their own title.
bool CheckOS(CConfigReader* reader, const wchar_t* section, wchar_t* message, wchar_t*, unsigned* capacity)
{
    OsRequirement req;
    // With a null reader the requirement keeps its default values.
    if (reader) reader->GetOsRequirement(section ? section : L"", req);
    const std::wstring text =
        WindowsVersion::format(req.majorVersion, req.minorVersion, req.buildNumber, req.servicePackMajor, 0);
    return CheckOsVersion(text, message, capacity) == 2;
}

bool CheckCustomCallback(const wchar_t* section, int* status, wchar_t* message, wchar_t* title, wchar_t* linkTitle,
                         wchar_t* link)
{
    CustomCallbackResponse response;
    // A callback that is absent or could not run does not stop setup. The outputs are then left
    // untouched, so callers must initialise them.
    if (!RunCustomCallback(section, &response)) return true;
    // The callback's scale is turned into the setup's: 3 becomes 128, the blocking error, and an
    // unknown value counts as success.
    const int mapped = response.status == 1 ? 1 : response.status == 2 ? 2 : response.status == 3 ? 128 : 0;
    if (status) *status = mapped;
    // No capacity is passed in, so each non-null buffer must hold 1024 characters.
    copyText(message, kPrereqTextCapacity, response.message);
    copyText(title, kPrereqTextCapacity, response.title);
    copyText(linkTitle, kPrereqTextCapacity, response.linkTitle);
    copyText(link, kPrereqTextCapacity, response.link);
    // Information and warnings also return false; callers tell them from an error by the status.
    return mapped == 0;
}

// Makes the next call of each check do its work again, even for the same reader and INI.
void ResetPrerequisiteChecks()
{
    g_os = RanOnce();
    g_callback = RanOnce();
    g_graphics = RanOnce();
}

namespace {

// Emptying the first character is enough to empty a text. The reader and the flag belong to the
// caller and are kept.
void clearResult(RequirementCheckResult* r)
{
    r->status = 0;
    r->message[0] = r->title[0] = r->linkTitle[0] = r->link[0] = 0;
    r->capacity = kPrereqTextCapacity;
}

bool remembered(const RanOnce& once, const RequirementCheckResult* r)
{
    return once.result || !(r->status & 0x80);
}

}  // namespace

bool CheckForOSRequirements(RequirementCheckResult* r)
{
    if (!r) return false;
    // This return comes before the clearing, so a record used again keeps the status and texts of
    // its first run.
    if (g_os.sameSession(r->configReader)) return remembered(g_os, r);
    clearResult(r);
    bool met = CheckOS(r->configReader, L"SETUP", r->message, r->title, &r->capacity);
    if (!met) {
        // CheckOS writes only the message, so the title is added here.
        copyText(r->title, r->capacity, MsgUtil::LoadStringW(215));
        r->status = 128;
    }
    g_os.remember(r->configReader, met);
    return met;
}

bool CheckForCustomCallbackRequirements(RequirementCheckResult* r)
{
    if (!r) return false;
    if (g_callback.sameSession(r->configReader)) return g_callback.result;
    clearResult(r);
    // Starts at 0 because CheckCustomCallback does not write it when no callback ran.
    int status = 0;
    const bool ok = CheckCustomCallback(L"SETUP", &status, r->message, r->title, r->linkTitle, r->link);
    r->status = status;
    g_callback.remember(r->configReader, ok);
    return ok;
}

bool CheckForGraphicCardRequirements(RequirementCheckResult* r)
{
    if (!r) return false;
    if (g_graphics.sameSession(r->configReader)) return remembered(g_graphics, r);
    clearResult(r);
    // Starts at 0 because a passing check writes no status.
    int status = 0;
    const bool ok = CheckSetupGraphicCard(r->configReader, &status, r->message, r->title, &r->capacity);
    r->status = status;
    g_graphics.remember(r->configReader, ok);
    return ok;
}

bool CheckForDotNet4(CConfigReader* reader, int* status, wchar_t* message, wchar_t* title, wchar_t*, wchar_t* link,
                     unsigned* capacity)
{
    if (status) *status = 0;
    if (IsDotNet4Available(reader)) return true;
    const unsigned cap = capacity ? *capacity : 0;
    copyText(message, cap, MsgUtil::LoadStringW(4));
    copyText(title, cap, MsgUtil::LoadStringW(3));
    CSetupContext* context = CSetupContext::Instance();
    const std::wstring exe = reader ? reader->GetText(L"DOTNET", L"EXE_PATH") : std::wstring();
    // The installer lies in the download folder for a web install, otherwise in the source folder.
    const std::wstring root = !context ? std::wstring()
                              : reader && reader->IsWebInstall() ? context->webInstallFolder
                                                                 : context->sourceFolder;
    // The link is the path of the .NET installer configured in the INI.
    copyText(link, cap, PathUtil::CombinePath(root, exe));
    if (status) *status = 128;
    return false;
}

}  // extern "C"
