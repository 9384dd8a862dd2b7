#include "api/SetupRestart.h"

#include "api/CommandLineSecrets.h"
#include "api/RunOnceEntry.h"
#include "log/CLog.h"
#include "msg/MsgUtil.h"
#include "power/PowerControl.h"
#include "util/SystemUtil.h"

#include "Logging.h"

namespace SetupRestart {
namespace {
constexpr unsigned kYesNoWarning = 0x34;   // MB_YESNO | MB_ICONWARNING
constexpr unsigned kYesNoQuestion = 0x24;  // MB_YESNO | MB_ICONQUESTION
constexpr int kYes = 6;
constexpr unsigned long kPrivilegeNotHeld = 1314;
constexpr unsigned long kShutdownRefused = 1115;  // the restart could not be started
}  // namespace

bool Restart()
{
    if (!SystemUtil::EnableShutdownPrivilege()) {
        CLog::Instance().WriteError(kPrivilegeNotHeld);
        return false;
    }
    if (!PowerControl::reboot()) {
        CLog::Instance().WriteError(kShutdownRefused);
        QYLOG(ERROR, QStringLiteral("SetupRestart::Restart: the restart could not be started"));
        return false;
    }
    return true;
}

bool RestartNow(bool silent)
{
    if (!silent && MsgUtil::ThrowUserMessage(118, L"", kYesNoWarning) != kYes) return false;
    return Restart();
}

bool RestartAndResume(bool silent, const std::wstring& title, const std::wstring& program,
                      const std::wstring& commandLine)
{
    if (!silent && MsgUtil::ThrowUserMessage(116, L"", kYesNoWarning) != kYes) return false;
    if (!SystemUtil::EnableShutdownPrivilege()) {
        CLog::Instance().WriteError(kPrivilegeNotHeld);
        return false;
    }
    const bool written = RunOnceEntry::Write(title, program, CommandLineSecrets::Arguments(commandLine));
    CLog::Instance().Write(L"Setup", title, written ? L"Will restart automatically." : L"Can't restart automatically.",
                           L"");
    return Restart();
}

uint32_t PromptReboot(bool silent, bool suppressed)
{
    if (suppressed || silent) {
        CLog::Instance().Write(L"Install", L"Setup", L"Reboot required!", L"");
        return 3010;
    }
    if (MsgUtil::ThrowUserMessage(118, L"", kYesNoQuestion) != kYes) return 3010;
    return Restart() ? 1641 : 3017;
}

}  // namespace SetupRestart
