// CSetupManager: rolling products back, waiting for a labelled media
// volume, and the restarts of a session.
#include "manager/CSetupManager.h"

#include "api/RunOnceEntry.h"
#include "api/SetupRestart.h"
#include "install/CheckedProgram.h"
#include "log/CLog.h"
#include "manager/InstallResult.h"
#include "product/CProduct.h"
#include "registry/CRegistry.h"
#include "roots/KnownFolders.h"
#include "util/DriveUtil.h"
#include "util/FileUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

bool isInstalledState(Setup::tagINSTALLSTATE s)
{
    return s == Setup::INSTALLSTATE_INSTALLED || s == Setup::INSTALLSTATE_ANOTHER_VERSION_INSTALLED ||
           s == Setup::INSTALLSTATE_HIGHER_VERSION_INSTALLED;
}

// A product code as the installer takes it: a braced GUID.
bool isBracedGuid(const std::wstring& code)
{
    // 38 is the 36 characters of a GUID with its hyphens plus the two braces.
    return code.size() == 38 && code.front() == L'{' && code.back() == L'}' && FileUtil::IsGuidString(code.c_str());
}

}  // namespace

// Ten minutes, or 600000 ms.
int CSetupManager::kMediaWaitMs = 10 * 60 * 1000;

unsigned CSetupManager::Rollback(CProduct* p, int index)
{
    const std::wstring name = p->GetDisplayName();
    QYLOG(DEBUG, QStringLiteral("CSetupManager::Rollback: rolling back %1...").arg(qs(name)));
    CLog& log = CLog::Instance();
    // Set before the first notification, so a callback that looks at the product already finds it
    // uninstalling.
    p->SetInstallState(Setup::INSTALLSTATE_UNINSTALLING);
    p->m_installAction = Setup::INSTALLSTATE_ROLLBACK;
    ProgressMessage start{0, index, int(p->GetInstallAction()), p->IsUpdate() ? 1 : 0};
    NotifyProgress(Setup::INSTALL_START, 0, p->GetName().c_str(), &start, nullptr);
    NotifyProgress(Setup::START_TIMER, 0, nullptr, nullptr, nullptr);

    // Every INSTALL_START sent here gets its INSTALL_END.
    auto end = [&](unsigned result) {
        NotifyProgress(Setup::END_TIMER, 0, nullptr, nullptr, nullptr);
        // The install state is read when end runs, so a new state has to be set before the call.
        ProgressMessage record{0, index, int(p->GetInstallState()), int(result)};
        NotifyProgress(Setup::INSTALL_END, 0, p->GetName().c_str(), &record, nullptr);
        return result;
    };
    const std::wstring exe = p->GetExeFullPath();
    std::wstring program;
    std::vector<std::wstring> arguments;
    unsigned r = 0;
    if (FileUtil::IsQPWExecutable(exe)) {
        program = exe;
        arguments = {L"/uninstall", L"/quiet"};
    } else if (StrUtil::EqualsNoCase(PathUtil::FindExtension(exe), L".exe")) {
        QYLOG(TRACE, QStringLiteral("CSetupManager::Rollback: non-QPW executable. rollback skipped"));
        return end(0);
    } else if (!isBracedGuid(p->GetProductCode())) {
        // Only a product code may reach the installer's command line.
        QYLOG(ERROR, QStringLiteral("CSetupManager::Rollback: %1 is no product code; nothing rolled back")
                         .arg(qs(p->GetProductCode())));
        // With program still empty no process is started. The code falls through to the last
        // branch below, which logs it and marks the product failed.
        r = 1639;
    } else {
        program = (KnownFolders::applicationFolder() + QStringLiteral("/quillary-msiexec")).toStdWString();
        // The uninstall runs without UI and must not restart the machine in the middle of a
        // rollback. REBOOT=ReallySuppress holds the restart back, and the need for it comes back
        // as the exit code.
        arguments = {L"/x", p->GetProductCode(), L"/qn", L"MLVN_SETUP_EXE=1", L"REBOOT=ReallySuppress"};
    }
    if (!program.empty()) {
        // This joined line is for the log; the program receives its arguments as a separate list.
        std::wstring line = program;
        for (const std::wstring& a : arguments) line += L" " + a;
        QYLOG(TRACE, QStringLiteral("CSetupManager::Rollback: command line: %1").arg(qs(line)));
        ProgramFile opened;
        r = CheckedProgram::Open(program, opened);
        CheckedProgram::Outcome outcome;
        if (r == 0) outcome = CheckedProgram::Run(opened, arguments);
        // Covers both failures: the file could not be opened, where r already has the code, or the
        // process did not start, where the code comes from the outcome.
        if (r != 0 || !outcome.started) {
            if (r == 0) r = CheckedProgram::StartError(outcome.error);
            QYLOG(ERROR, QStringLiteral("CSetupManager::Rollback: CreateProcess failed. last error code: %1").arg(r));
            p->SetInstallState(Setup::INSTALLSTATE_FAILED);
            return end(r);
        }
        r = outcome.exitCode;
    }
    log.Write(L"Rollback", name, L"", L"process exit code: " + std::to_wstring(r));
    QYLOG(ERROR, QStringLiteral("CSetupManager::Rollback: rollback cmd return code: %1").arg(r));
    if (r == 0) {
        log.Write(L"Rollback", name, L"Succeeded", L"");
        p->SetInstallState(Setup::INSTALLSTATE_NOT_INSTALLED);
    } else if (r == 1641 || r == 3010) {
        // 1641 and 3010 are the installer's success codes with a restart begun or needed, so the
        // product counts as removed. The code itself is still returned.
        m_rebootRequired = true;
        log.Write(L"Rollback", name, L"Succeeded", L"Reboot is required");
        p->SetInstallState(Setup::INSTALLSTATE_NOT_INSTALLED);
    } else {
        log.Write(L"Rollback", name, L"Failed",
                  std::wstring(p->m_ignoreFailure ? L"Failure is ignored" : L"Installation aborted") + L", Result=" +
                      std::to_wstring(r));
        p->SetInstallState(Setup::INSTALLSTATE_FAILED);
    }
    return end(r);
}

// Undoes products after a failure, as the cancel option says. Option 1 rolls nothing back and
// returns true just for an update; 0 and 0x100 run the three passes below, and other options do
// nothing. lastFinished must be a valid index into products.
bool CSetupManager::RollbackAfterFailure(const std::vector<CProduct*>& products, int lastFinished)
{
    const int option = GetCancelOption();
    CProduct* last = products[size_t(lastFinished)];
    if (option == 1) {
        if (last->IsUpdate()) return true;
        QYLOG(ERROR, QStringLiteral("CSetupManager::Install: Abort is only applicable for update, %1 is not update")
                         .arg(qs(last->GetName())));
        return false;
    }
    if (option != 0 && option != 0x100) return false;
    // Pass 1: trailing updates that are patch wrappers.
    int start = lastFinished;
    // Updates that are not QPW executables are stepped over. With a base product at 0 and updates
    // at 1 and 2, a start of 2 ends at 0.
    while (start >= 0 && products[size_t(start)]->IsUpdate()) {
        CProduct* p = products[size_t(start)];
        if (FileUtil::IsQPWExecutable(p->GetExeFullPath())) Rollback(p, start);
        --start;
    }
    // Everything down to index 0 was an update, so the later passes begin at lastFinished again.
    if (start < 0) start = lastFinished;
    // Pass 2: a language pack's installed products down to its parent.
    if (last->IsLangPackProduct()) {
        int general = start;
        for (int i = start; i >= 0; --i) {
            CProduct* p = products[size_t(i)];
            if (m_sessionInstalled.count(p) && isInstalledState(p->GetInstallState())) {
                Rollback(p, i);
                // Moves once per rollback, not per step: with start at 4 and rollbacks at 4 and 3,
                // pass 3 begins at 2.
                --general;
            }
            // Tested after the rollback, so the parent is itself rolled back if this session
            // installed it.
            if (p == last->GetParent()) break;
        }
        start = general;
    }
    // Pass 3: what the session installed; after a cancel also what is not
    // ROLLBACKABLE. Products that were on the machine before the session
    // (requisites found installed) are never taken away.
    const bool cancelled = IsCancelled();
    for (int i = start; i >= 0; --i) {
        CProduct* p = products[size_t(i)];
        // A language pack stays when its parent may not be rolled back; a cancel lifts that rule.
        if (p->IsLangPackProduct() && p->GetParent() && !p->GetParent()->m_rollbackable && !cancelled) continue;
        if (!m_sessionInstalled.count(p)) continue;
        // After a cancel the product the cancel stopped at counts as
        // installed too (the loop marked it failed).
        if (cancelled || (p->m_rollbackable && isInstalledState(p->GetInstallState()))) Rollback(p, i);
    }
    return false;
}

unsigned CSetupManager::CheckForMedia(const std::wstring& volumeRoot, const MediaData& media, bool flag)
{
    return FindVolumeByLabel({volumeRoot}, media, flag);
}

// Polls the roots until one carries the label, ignoring case. Returns 0 when found or when the
// media has no label, 1602 after a cancel and 21 when kMediaWaitMs is over. It blocks the calling
// thread, so a cancel has to come from another one.
unsigned CSetupManager::FindVolumeByLabel(const std::vector<std::wstring>& roots, const MediaData& media, bool flag)
{
    (void)flag;
    if (media.VolumeLabel.empty()) return 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The roots are looked at before the cancel state and the clock, so a volume that is
        // already there is accepted even with a wait of 0.
        for (const std::wstring& root : roots)
            if (StrUtil::EqualsNoCase(DriveUtil::GetVolumeLabel(root), media.VolumeLabel)) return 0;
        if (IsCancelled()) return 1602;
        if (clock.elapsed() >= kMediaWaitMs) {
            QYLOG(ERROR, QStringLiteral("CSetupManager::FindVolumeByLabel: no volume labelled %1 after %2 ms")
                             .arg(qs(media.VolumeLabel))
                             .arg(kMediaWaitMs));
            return 21;
        }
        QThread::msleep(kMediaPollMs);
    }
}

bool CSetupManager::RestartNow()
{
    return SetupRestart::RestartNow(IsSilentUi());
}

// The title passed here is also the one RemoveRunOnceEntry uses, so both must see the same
// configuration.
bool CSetupManager::RestartAndResume(const std::wstring& program, const std::wstring& commandLine)
{
    return SetupRestart::RestartAndResume(IsSilentUi(), GetTitle(), program, commandLine);
}

unsigned CSetupManager::PromptReboot()
{
    return SetupRestart::PromptReboot(IsSilentUi(), m_rebootSuppressed);
}

void CSetupManager::RemoveRunOnceEntry()
{
    const std::wstring title = GetTitle();
    // Without a title there is no name to remove an entry by, so nothing is done.
    if (!title.empty()) RunOnceEntry::Remove(title);
}
