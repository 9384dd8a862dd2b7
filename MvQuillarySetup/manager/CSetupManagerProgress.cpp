// CSetupManager: the progress callbacks, the installer's external UI handler,
// the cancel state, the pause of web downloads, and the values the products'
// install operations read.
#include "manager/CSetupManager.h"

#include "cmdline/CmdLineInfo.h"
#include "config/CConfigReader.h"
#include "context/CSetupContext.h"
#include "enums/SetupEnums.h"
#include "install/CInstallerMessageParser.h"
#include "install/InstallerMessage.h"
#include "log/CLog.h"
#include "product/CProduct.h"
#include "util/StrUtil.h"

namespace {

// The context's own command line wins. The getters below use the result directly, so the shared
// instance has to stand in when there is no context yet.
const CmdLineInfo* commandLine(const CSetupContext* context)
{
    if (context && context->commandLine) return context->commandLine;
    return CmdLineInfo::Instance();
}

}  // namespace

// Calls the registered callbacks one after another while holding m_lock. The lock is recursive, so
// a callback may itself add, remove or notify on the same thread; other threads wait until the
// round is over. All callbacks share one response, so the last one to write it decides, and it is
// null where no answer is wanted.
void CSetupManager::NotifyProgress(int type, uint32_t flags, const wchar_t* text, ProgressMessage* record,
                                   int* response)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A copy: a callback may register or remove callbacks while it runs.
    const auto callbacks = m_progressCallbacks;
    // A callback removed during this round is still called if its turn has not come, so its
    // context must outlive the round.
    for (const auto& [callback, context] : callbacks)
        if (callback) callback(context, type, flags, text, record, response);
}

void CSetupManager::AddProgressCallback(ProgressCallback callback, void* context)
{
    if (!callback) return;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The callback and its context form the entry together: one function can serve several
    // contexts, and removal needs the same pair.
    m_progressCallbacks.insert({callback, context});
}

void CSetupManager::RemoveProgressCallback(ProgressCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_progressCallbacks.erase({callback, context});
}

// Entry point for the installer, with the manager passed as context. By the Windows Installer
// convention 0 means not handled, 1 OK and 2 cancel. Empty texts and ResolveSource give 0,
// unlisted kinds give 1.
int CSetupManager::InstallUiHandler(void* context, uint32_t messageType, const wchar_t* text)
{
    if (!text || !*text) return 0;
    auto* manager = static_cast<CSetupManager*>(context);
    const uint32_t kind = InstallerMessage::kindOf(messageType);
    const uint32_t flags = InstallerMessage::flagsOf(messageType);
    using namespace InstallerMessage;
    switch (kind) {
    case FatalExit: case Error: case Warning: case User: case Info: case FilesInUse: case OutOfDiskSpace:
    case ActionStart: case ActionData: case Progress: case CommonData: case RmFilesInUse: case InstallStart:
    case InstallEnd:
        return manager ? manager->HandleInstallerMessage(kind, flags, text) : 1;
    case ResolveSource:
        return 0;
    default:
        return 1;
    }
}

// Turns installer messages into Setup notifications. The response starts at 1, so a question that
// no callback answers counts as OK. Info and CommonData pass no response, so callbacks cannot
// change their result. The action and install start or end kinds reach the default branch and
// notify nobody.
int CSetupManager::HandleInstallerMessage(uint32_t kind, uint32_t flags, const wchar_t* text)
{
    int response = 1;
    using namespace InstallerMessage;
    switch (kind) {
    case FatalExit: NotifyProgress(Setup::FATALEXIT, flags, text, nullptr, &response); return response;
    case Error: NotifyProgress(Setup::ERROR, flags, text, nullptr, &response); return response;
    case Warning: NotifyProgress(Setup::WARNING, flags, text, nullptr, &response); return response;
    case User: NotifyProgress(Setup::USER, flags, text, nullptr, &response); return response;
    case Info: NotifyProgress(Setup::INFO, flags, text, nullptr, nullptr); return 1;
    case FilesInUse: NotifyProgress(Setup::FILESINUSE, flags, text, nullptr, &response); return response;
    case OutOfDiskSpace: NotifyProgress(Setup::OUTOFDISKSPACE, flags, text, nullptr, &response); return response;
    case RmFilesInUse: NotifyProgress(Setup::RMFILESINUSE, flags, text, nullptr, &response); return response;
    case Progress: {
        if (m_cancelled) return 2;
        // A cancel request takes effect at the next progress message: USER_CANCELLED goes out
        // once, this message is still reported and 2 is returned. Later progress messages stop at
        // the test above.
        if (m_cancelRequested) {
            NotifyProgress(Setup::USER_CANCELLED, flags, L"", nullptr, nullptr);
            m_cancelRequested = false;
            m_cancelled = true;
            response = 2;
        }
        ProgressMessage record;
        CInstallerMessageParser::ParseProgressMessage(text, record);
        NotifyProgress(Setup::PROGRESS, flags, nullptr, &record, nullptr);
        return response;
    }
    case CommonData: {
        CommonDataRecord record;
        CInstallerMessageParser::ParseCommonDataMessage(text, record);
        // Records of other kinds leave the cancel button alone. If cancelButton comes as 0 and
        // then as 1, mode 1 ends with the button enabled, modes 2 and 3 with it disabled.
        if (record.kind == 2) {
            // In maintenance and remove modes a hidden cancel button stays
            // hidden for the rest of the session.
            if (m_setupMode == 2 || m_setupMode == 3) m_cancelEnabled = m_cancelEnabled && record.cancelButton == 1;
            else m_cancelEnabled = record.cancelButton == 1;
        }
        // Sent after m_cancelEnabled is updated, so a callback that asks for the button's state
        // sees the new one.
        NotifyProgress(Setup::COMMONDATA, flags, text, nullptr, nullptr);
        return 1;
    }
    default:
        return 1;
    }
}

// The notification carries neither text nor record, so COMMONDATA callbacks must cope with a null
// text.
void CSetupManager::EnableCancel(bool enable)
{
    m_cancelEnabled = enable;
    NotifyProgress(Setup::COMMONDATA, 0, nullptr, nullptr, nullptr);
}

void CSetupManager::SetCancelled()
{
    m_cancelled = true;
    // A paused install waiting for its resume ends its wait.
    std::lock_guard<std::mutex> hold(m_pauseLock);
    // Taking m_pauseLock after setting the flag closes a gap: without it the wake could fall
    // between the waiter's test and its sleep, and be lost.
    m_pauseWake.notify_all();
}

bool CSetupManager::PauseDownload()
{
    // No web download runs through the manager yet: the pause waits for the
    // next download.
    std::lock_guard<std::mutex> hold(m_pauseLock);
    m_downloadPaused = true;
    return true;
}

void CSetupManager::SignalDownloadResume()
{
    std::lock_guard<std::mutex> hold(m_pauseLock);
    m_downloadPaused = false;
    m_pauseWake.notify_all();
}

// Returns true to go on and false when a cancel ended the wait. If nothing is paused it returns
// true at once without looking at m_cancelled.
bool CSetupManager::WaitWhileDownloadPaused()
{
    if (!m_downloadPaused) return true;
    // Sent before m_pauseLock is taken. That mutex is not recursive, so a callback that calls
    // SignalDownloadResume would otherwise deadlock.
    NotifyProgress(Setup::DOWNLOAD_PAUSE, 0, nullptr, nullptr, nullptr);
    CLog::Instance().Write(std::wstring(L"WebInstaller"), L"", L"Paused", L"");
    std::unique_lock<std::mutex> hold(m_pauseLock);
    // The condition is tested before sleeping, so a resume that came during the notification is
    // not missed.
    m_pauseWake.wait(hold, [this] { return !m_downloadPaused || m_cancelled; });
    return !m_cancelled;
}

int CSetupManager::GetUiLevel() const
{
    const CmdLineInfo* cmd = commandLine(m_context);
    // Script mode is quiet whatever UI level the command line gives.
    if (cmd->script) return Setup::UILEVEL_QUIET;
    return cmd->uiLevel;
}

bool CSetupManager::IsOemPreinstall() const { return commandLine(m_context)->oemPreinstall; }
bool CSetupManager::IsScriptMode() const { return commandLine(m_context)->script; }
bool CSetupManager::IsMediaSwitch() const { return commandLine(m_context)->media; }

// The letters are msiexec logging options; msiDebug adds x for extra debugging output and wins
// when both switches are set. Empty means no log was asked for.
std::wstring CSetupManager::GetMsiLogMode() const
{
    const CmdLineInfo* cmd = commandLine(m_context);
    if (cmd->msiDebug) return L"voicewarmupx";
    return cmd->msiLog ? L"voicewarmup" : L"";
}

std::wstring CSetupManager::GetTitle() const { return m_config ? m_config->GetTitle() : std::wstring(); }

std::wstring CSetupManager::GetSetupCode() const
{
    return m_config ? m_config->GetText(L"SETUP", L"SETUP_CODE") : std::wstring();
}

std::wstring CSetupManager::GetPackageZel() const
{
    return m_config ? m_config->GetText(L"SETUP", L"ZEL2") : std::wstring();
}

CProduct* CSetupManager::FindListedProduct(const std::wstring& name)
{
    for (CProduct* p : m_listedProducts)
        if (p && StrUtil::EqualsNoCase(p->GetName(), name)) return p;
    return nullptr;
}
