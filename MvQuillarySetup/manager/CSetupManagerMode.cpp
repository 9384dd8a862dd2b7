// CSetupManager: setup mode, requirement checks, pre-install and the
// path-length rules of the setup folders.
#include "manager/CSetupManager.h"

#include "cmdline/CmdLineInfo.h"
#include "context/CSetupContext.h"
#include "enums/SetupEnums.h"
#include "log/CLog.h"
#include "log/CPerfProfLog.h"
#include "msg/MsgUtil.h"
#include "prereq/PrereqTypes.h"
#include "prereq/RequirementChecks.h"
#include "product/CProduct.h"
#include "util/PathUtil.h"

#include "Logging.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Statuses of a requirement check that are errors (the rest warn).
bool isErrorStatus(int32_t status)
{
    return status == 8 || status == 16 || status == 32 || status == 64 || status == 128 || status == 4096;
}

// A folder without its trailing separators.
std::wstring trimmedFolder(std::wstring folder)
{
    while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
    return folder;
}

// a is b or inside it (compared as written).
bool isInside(const std::wstring& a, std::wstring b)
{
    b = trimmedFolder(b);
    // The base loses its trailing separators first, so "/tmp/" and "/tmp" act alike. A base made
    // of separators alone becomes empty and matches nothing.
    if (b.empty() || a.compare(0, b.size(), b) != 0) return false;
    // A shared prefix is not enough: with b = /tmp, /tmp/x is inside because a separator follows,
    // while /tmpfiles is not.
    return a.size() == b.size() || a[b.size()] == L'/' || a[b.size()] == L'\\';
}

}  // namespace

// Modes outside 1 to 3 and 7 that are not deployment modes give an empty string, and
// SetLaunchModeProperties writes that too.
std::wstring CSetupManager::GetLaunchMode() const
{
    if (m_setupMode >= 1 && m_setupMode <= 3) return L"STANDALONE";
    if (IsDeploymentMode()) return IsMinimalDeployment() ? L"MINIMAL_DEPLOYMENT" : L"DEPLOYMENT";
    if (m_setupMode == 7) return L"TOOLS";
    return std::wstring();
}

// Follows the same branches as GetLaunchMode, one bit per family of modes. SetSetupMode passes the
// result to CreateProductList, so a new mode needs an entry in both methods.
int CSetupManager::GetProductMask() const
{
    if (m_setupMode >= 1 && m_setupMode <= 3) return 1;
    if (IsDeploymentMode()) return 2;
    if (m_setupMode == 7) return 4;
    return 0;
}

// Switches the mode, then redoes what depends on it: platform check, requirement checks, product
// and language lists, properties. On false, m_result holds the reason: 1633 for platform or system
// requirements, 1603 for the product list, or what CheckForDotNet_ chose. Mode 0 changes nothing
// and succeeds.
bool CSetupManager::SetSetupMode(int mode, bool runChecks)
{
    if (mode == 0) return true;
    // InitializeProducts_ passes the current mode again; the languages are then left alone, but
    // the steps below still run.
    if (mode != m_setupMode) {
        m_setupMode = mode;
        InitializeLanguages();
        m_listsStale = true;
    }
    // PreInstall returns m_result after coming through here, so a code left by an earlier run
    // would look like a new failure.
    m_result = 0;
    if (!IsPlatformSupported()) {
        ReportUnsupportedPlatform();
        m_result = 1633;
        QYLOG(INFO, QStringLiteral("CSetupManager::SetSetupMode: IsPlatformSupported failed"));
        return false;
    }
    if (runChecks) {
        if (!IsMaintenanceMode() && CheckForSystemRequirements_() != 0) {
            m_result = 1633;
            QYLOG(INFO, QStringLiteral("CSetupManager::SetSetupMode: CheckForSystemRequirements_ failed"));
            return false;
        }
    } else if (m_setupMode == 1 && CheckForDotNet_() != 0) {
        // m_result is not set here because CheckForDotNet_ has already stored 1603 or 1633
        // according to the user's answer.
        QYLOG(INFO, QStringLiteral("CSetupManager::SetSetupMode: CheckForDotNet_ failed"));
        return false;
    }
    SelectProductLists();
    SelectLanguageList();
    // An existing list is kept. An empty one stays empty for a web install that runs the checks
    // with a visible UI; a silent web install, or a call without checks, builds it here.
    if (current(PRODUCTS)->empty() && (!m_webInstall || !runChecks || IsSilentUi())) {
        if (!CreateProductList(GetProductMask())) {
            DeleteAllProducts(false);
            m_result = 1603;
            QYLOG(INFO, QStringLiteral("CSetupManager::SetSetupMode: CreateProductList failed"));
            return false;
        }
    }
    SetLaunchModeProperties();
    return true;
}

// Has to follow the building of the lists: the true argument also sends each value to the products
// listed at that moment. MLVN_OEMPREINSTALL is written when the flag is set and otherwise left as
// it was.
void CSetupManager::SetLaunchModeProperties()
{
    SetGlobalProperty(L"MLVN_LAUNCH_MODE", GetLaunchMode(), true);
    SetGlobalProperty(L"MUILANG", GetSelectedLanguage(), true);
    if (m_oemPreinstall) SetGlobalProperty(L"MLVN_OEMPREINSTALL", L"1", true);
    SetGlobalProperty(L"MLVN_RUNNING_FROM_ADMIN", m_fromDeployment ? L"TRUE" : L"FALSE", true);
}

// A system platform of 3 needs layout 3, any other needs layout 2. A deployment or an override for
// the opposite platform then blocks it: system 3 with layout 3 present still fails when
// m_platformOverride is 2. Deployment modes pass without these tests.
bool CSetupManager::IsPlatformSupported() const
{
    if (IsDeploymentMode()) return true;
    if (m_systemPlatform != 3) {
        return IsPlatformLayoutPresent(2) && !(m_fromDeployment && m_deploymentPlatform == 3) && m_platformOverride != 3;
    }
    return IsPlatformLayoutPresent(3) && !(m_fromDeployment && m_deploymentPlatform == 2) && m_platformOverride != 2;
}

// Runs the operating system, custom callback and graphics card checks in that order. A failed
// check shows its message, but setup stops with 1603 only if bit 128 is set in the status. A
// failure with status 4096, for instance, is shown as an error and the next check still runs.
unsigned CSetupManager::CheckForSystemRequirements_()
{
    RequirementCheckResult response;
    response.configReader = m_config;
    response.capacity = kPrereqTextCapacity;
    response.flag = 1;
    if (!CheckForOSRequirements(&response)) {
        DisplayRequirementMessage(response);
        if (response.status & 128) return 1603;
    }
    // Each check starts from a fresh result, so the status, message and link of the previous one
    // cannot show up again. The reader and the flag have to be set anew after that.
    response = RequirementCheckResult();
    response.configReader = m_config;
    response.flag = 1;
    if (!CheckForCustomCallbackRequirements(&response)) {
        DisplayRequirementMessage(response);
        if (response.status & 128) return 1603;
    }
    response = RequirementCheckResult();
    response.configReader = m_config;
    response.flag = 1;
    if (CheckForGraphicCardRequirements(&response)) return 0;
    DisplayRequirementMessage(response);
    if (response.status & 128) return 1603;
    return 0;
}

void CSetupManager::DisplayRequirementMessage(const RequirementCheckResult& response)
{
    // wcsnlen stops at kPrereqTextCapacity, so a text that fills its buffer without a terminator
    // still ends there.
    std::wstring link(response.link, wcsnlen(response.link, kPrereqTextCapacity));
    // A plain file name of the source's resource folder is shown as that
    // file; anything else (a URL, a path) stays as the check wrote it.
    if (!link.empty() && m_context && !m_context->sourceResourceFolder.empty() &&
        link.find_first_of(L"/\\") == std::wstring::npos && link != L"." && link != L"..") {
        const std::wstring candidate = PathUtil::CombinePath(m_context->sourceResourceFolder, link);
        if (QFileInfo(QString::fromStdWString(candidate)).isFile()) link = candidate;
    }
    MsgUtil::ThrowUserMessage(0, std::wstring(response.message, wcsnlen(response.message, kPrereqTextCapacity)),
                              isErrorStatus(response.status) ? 16 : 48, {}, link,
                              std::wstring(response.linkTitle, wcsnlen(response.linkTitle, kPrereqTextCapacity)));
}

// Returns 0 if the check passes or its failure lacks bit 128. Otherwise it asks the user, stores
// the outcome in m_result and returns 1603.
unsigned CSetupManager::CheckForDotNet_()
{
    RequirementCheckResult r;
    unsigned capacity = kPrereqTextCapacity;
    int status = 0;
    if (CheckForDotNet4(m_config, &status, r.message, r.title, r.linkTitle, r.link, &capacity)) return 0;
    // (A web install sends its error marker here, through the web part.)
    if ((status & 0xff & 128) == 0) return 0;
    std::wstring link(r.link, wcsnlen(r.link, kPrereqTextCapacity));
    link += L" /promptrestart /" + m_language;
    // The cut is made at the end, where the switches and the language were just added.
    if (link.size() > 2048) link.resize(2048);
    const int answer = MsgUtil::ThrowUserMessage(0, std::wstring(r.message, wcsnlen(r.message, kPrereqTextCapacity)),
                                                 0x11, {link});
    // The answer changes m_result alone. PreInstall hands on the returned 1603, while SetSetupMode
    // just tests for non-zero and leaves m_result standing.
    m_result = answer == 1 ? 1603 : 1633;
    return 1603;
}

// Checks the platform and, in mode 1, the requirements before building the installation list, so a
// refused setup ends before any product is initialised. Returns 0 to go on, otherwise an error
// code.
unsigned CSetupManager::PreInstall()
{
    if (!IsPlatformSupported()) {
        ReportUnsupportedPlatform();
        return 1603;
    }
    if (m_setupMode == 1) {
        if (const unsigned r = CheckForSystemRequirements_()) return r;
        if (const unsigned r = CheckForDotNet_()) return r;
    }
    CreateInstallationList();
    if (m_installationList.empty()) {
        DumpProductStats();
        QYLOG(INFO, QStringLiteral("CSetupManager::PreInstall: installation list is empty"));
        return 1603;
    }
    const bool custom = m_context && m_context->commandLine && m_context->commandLine->custom;
    m_runState = custom ? 1 : 2;
    if (!InitializeProducts_()) return 1603;
    return m_result;
}

// Initialises the listed products, stopping with a message at the first failure, then applies the
// current mode again without the system checks, which refreshes the lists and the global
// properties.
bool CSetupManager::InitializeProducts_()
{
    CPerfProfLog& profile = CPerfProfLog::Instance();
    const bool profiling = m_context && m_context->IsMsiProfile();
    if (profiling) profile.StartPerfProfile(L"SetupManager InitializeProducts_");
    // The loop walks its own copy of the pointers, so a change to the product list during
    // initialisation does not disturb it.
    const std::vector<CProduct*> products = list(PRODUCTS);
    for (CProduct* p : products) {
        if (!p) continue;
        bool ok = true;
        // Products with a language pack get OnLanguageChanged and OpenMsi before InitializeMsi;
        // the others go straight to InitializeMsi. A product that is not initialisable counts as
        // ok.
        if (p->HasLanguagePack()) {
            p->OnLanguageChanged();
            if (p->IsInitializable() && !p->OpenMsi()) ok = false;
            if (ok && p->IsInitializable() && p->IsMsi() && p->m_inUiSequence && !p->InitializeMsi()) ok = false;
        } else if (p->IsInitializable() && p->IsMsi() && p->m_inUiSequence && !p->InitializeMsi()) {
            ok = false;
        }
        if (!ok) {
            MsgUtil::ThrowSystemMessage(0, FormatResourceString(21001, p->GetDisplayName()), 16);
            QYLOG(INFO, QStringLiteral("CSetupManager::InitializeProducts_: %1 could not be initialised")
                            .arg(QString::fromStdWString(p->GetName())));
            return false;
        }
    }
    if (profiling) profile.LogPerfProfile(L"", L"Check point After looping all products");
    const bool result = SetSetupMode(m_setupMode, false);
    if (profiling) {
        profile.LogPerfProfile(L"", L"Finishing SetupManager InitializeProducts_");
        profile.Flush();
    }
    return result;
}

// Finds the variable to name in the message about a path that is too long. The first match wins,
// so a TMP folder below the home folder gives TMP and not USERPROFILE. A folder inside none of
// them also gives TMP.
std::wstring CSetupManager::FolderVariableOf(const std::wstring& folder)
{
    struct Candidate {
        const wchar_t* name;
        QString value;
    };
    // The name is what gets returned and the value is what gets compared: USERPROFILE is looked up
    // through HOME.
    const Candidate candidates[] = {
        {L"TMP", qEnvironmentVariable("TMP")},
        {L"TEMP", qEnvironmentVariable("TEMP")},
        {L"USERPROFILE", qEnvironmentVariable("HOME")},
        {L"windir", qEnvironmentVariable("windir")},
    };
    for (const Candidate& c : candidates)
        if (!c.value.isEmpty() && isInside(folder, c.value.toStdWString())) return c.name;
    return L"TMP";
}

// Checks that the folder leaves room for PATH_LENGTH more characters. If kMaxPath were 260 and
// PATH_LENGTH 200, allowed would be 59: a folder of 59 characters totals 259 and passes, one of 60
// fails.
bool CSetupManager::ValidateCurrentPathLength(bool localCopy, const std::wstring& folder)
{
    // The setup API checks before initialisation: PATH_LENGTH is read here.
    if (m_config) m_pathLength = m_config->GetPathLength();
    if (m_pathLength <= 0) return true;  // not given (a negative length is none either)
    // Trailing separators do not count towards the length: "/setup/" is measured as 6 characters.
    const std::wstring trimmed = trimmedFolder(folder);
    const int length = int(trimmed.size());
    // The sum is made in long long so that a very large PATH_LENGTH cannot overflow int and slip
    // under the limit.
    const long long total = static_cast<long long>(length) + m_pathLength;
    CLog& log = CLog::Instance();
    log.Write(L"Path_Length: %d\r\n", m_pathLength);
    log.Write(L"Current Directory %s\r\n", folder.c_str());
    if (total < kMaxPath) return true;
    const int allowed = kMaxPath - 1 - m_pathLength;
    // A silent setup shows no box; the log lines below are then the sole report of the failure.
    if (!IsSilentUi()) {
        const std::wstring text =
            localCopy ? FormatResourceStringV(245, folder.c_str(), FolderVariableOf(trimmed).c_str(), allowed, length)
                      : FormatResourceStringV(256, folder.c_str(), allowed, length);
        MsgUtil::ThrowUserMessage(0, text, 16);
    }
    log.Write(L"Error: %s\r\n", L"current directory path is too long. Setup quits.");
    log.Write(L"allowed length: %d\r\n", allowed);
    log.Write(L"current unacceptable length: %d\r\n", length);
    return false;
}
