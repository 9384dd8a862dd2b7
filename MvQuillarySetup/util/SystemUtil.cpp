#include "util/SystemUtil.h"

#include "msg/MsgUtil.h"
#include "power/PowerControl.h"
#include "process/ProcessWait.h"
#include "sessions/TerminalServer.h"
#include "sysinfo/SystemInfo.h"
#include "util/StrUtil.h"
#include "WinHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <unistd.h>

namespace SystemUtil {

namespace {

struct KnownProgram {
    const wchar_t* file;
    const wchar_t* display;
};

// The suite's own flagship products first, then the office programs a
// setup asks to close.
const KnownProgram kKnownPrograms[] = {
    {L"trellium.exe", L"Melverin Trellium"},
    {L"trelliumpro.exe", L"Melverin Trellium Pro"},
    {L"trelliumlt.exe", L"Melverin Trellium LT"},
    {L"winword.exe", L"Microsoft Word"},
    {L"outlook.exe", L"Microsoft Outlook"},
    {L"iexplore.exe", L"Microsoft Internet Explorer"},
    {L"netscape.exe", L"Netscape"},
    {L"excel.exe", L"Microsoft Excel"},
};

}  // namespace

bool IsAdministrator()
{
    return ::geteuid() == 0;
}

bool IsWin9x(unsigned* majorVersion)
{
    if (majorVersion) *majorVersion = unsigned(WinHelper::GetOSMajorVersion());
    return false;
}

bool IsVistaOrLater()
{
    return true;
}

bool IsWow64()
{
    return false;
}

bool Is64BitOS()
{
    return SystemInfo::architecture() == SystemInfo::Architecture::X64;
}

bool IsTerminalServer()
{
    return TerminalServer::isTerminalServer();
}

bool EnableShutdownPrivilege()
{
    return PowerControl::mayShutDown();
}

uint32_t WaitForExitCode(pid_t process, bool isProcess, int timeoutMs)
{
    constexpr uint32_t kInvalidHandle = 6;
    constexpr uint32_t kWaitTimeout = 258;
    constexpr uint32_t kFunctionFailed = 1627;
    if (!isProcess) return kInvalidHandle;
    const ProcessWait::Result r = ProcessWait::wait(process, timeoutMs);
    if (r.timedOut) return kWaitTimeout;
    if (!r.ended) return r.error == ECHILD || r.error == ESRCH || r.error == EINVAL ? kInvalidHandle : kFunctionFailed;
    return r.signaled ? 128u + uint32_t(r.signal) : uint32_t(r.exitCode);
}

unsigned IsProcessRunning(const std::wstring& fileName)
{
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) return ~0u;
    const QString wanted = QString::fromStdWString(fileName);
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        if (pid.toUInt(&numeric) == 0 || !numeric) continue;
        // The program file's name, or the kernel's name of the process when
        // the program file cannot be read (another account's process).
        QString name = QFileInfo(QFile::symLinkTarget(proc.filePath(pid + QLatin1String("/exe")))).fileName();
        if (name.isEmpty()) {
            QFile comm(proc.filePath(pid + QLatin1String("/comm")));
            if (comm.open(QIODevice::ReadOnly)) name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        }
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) return 1;
    }
    return 0;
}

std::wstring GetProgramDisplayName(const std::wstring& fileName)
{
    for (const KnownProgram& p : kKnownPrograms)
        if (StrUtil::EqualsNoCase(fileName, p.file)) return p.display;
    return fileName;
}

bool FindRunningPrograms(const std::vector<std::wstring>& names, std::wstring& text)
{
    text.clear();
    for (const auto& name : names) {
        const std::wstring file = name.substr(0, 511);
        if (!IsProcessRunning(file)) continue;
        const std::wstring display = GetProgramDisplayName(file);
        text += StrUtil::EqualsNoCase(display, file) ? display : L"  " + display + L" (" + file + L")";
        text += L"\n";
    }
    return !text.empty();
}

unsigned CheckRunningPrograms(const std::wstring& programs, int setupMode)
{
    if (programs.empty()) return 0;
    std::vector<std::wstring> names;
    StrUtil::Split(programs, L";", names, false, true);
    const unsigned templateId = setupMode == 3 ? 302 : 297;
    const unsigned secondId = setupMode == 3 ? 296 : 299;
    std::wstring running;
    if (!FindRunningPrograms(names, running)) return 0;
    for (;;) {
        const std::wstring text = FormatResourceString(templateId, running, MsgUtil::LoadStringW(secondId));
        const int answer = MsgUtil::ThrowUserMessage(0, text, 0x1 | 0x30 | 0x40000);
        // Only OK (1) asks again while a program still runs; Cancel, no one
        // to ask (0) and every other answer end the prompt as a cancel.
        if (answer != 1) return 1602;
        if (!FindRunningPrograms(names, running)) return 0;
    }
}

}  // namespace SystemUtil
