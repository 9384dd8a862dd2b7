/*
 * Installs the installer runtime and the VC runtime when their checks say they are missing, and
 * reports whether a restart is needed. InstallSysComponent walks the SYSUPDATE list and hands each
 * known name to InstallMsiRuntime or InstallVcRedist. Both read their section of the
 * configuration, test the requirement, find the package path and end in RunPackage, whose exit
 * code travels back unchanged. Only InstallSysComponent tests context and config for null, so
 * direct callers of the other two must pass valid ones.
 */
#include "syscomp/SysComponentInstall.h"

#include "config/CConfigReader.h"
#include "context/CSetupContext.h"
#include "log/CLog.h"
#include "manager/InstallResult.h"
#include "msg/MsgUtil.h"
#include "prereq/ProductChecks.h"
#include "prereq/WindowsVersion.h"
#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"
#include "roots/KnownFolders.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "util/SystemUtil.h"

#include "Logging.h"

#include <QStringList>

#include <cerrno>
#include <vector>

namespace SysComponentInstall {
namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// The windows error code of a program that could not be started.
uint32_t startError(int error)
{
    // The errno of the failed start becomes the code a Windows caller expects; one without a case
    // gives 1627.
    switch (error) {
    case ENOENT:
    case ENOTDIR: return 2;
    case EACCES:
    case EPERM:
    case ENOEXEC: return error == ENOEXEC ? 193u : 5u;
    default: return 1627;
    }
}

bool requirementMet(bool (*check)(int, CProduct*, Setup::tagINSTALLSTATE*, Setup::tagINSTALLSTATE*, const wchar_t*,
                                  wchar_t*, wchar_t*, unsigned*),
                    const std::wstring& parameter)
{
    // Both states start as unknown, and the requirement counts as met only when the check returns
    // nonzero and reports exactly INSTALLED. The message the check may write is dropped, because a
    // missing component is installed here and not reported.
    Setup::tagINSTALLSTATE state = Setup::INSTALLSTATE_UNKNOWN, action = Setup::INSTALLSTATE_UNKNOWN;
    wchar_t message[260] = {};
    unsigned capacity = 260;
    return check(1, nullptr, &state, &action, parameter.c_str(), message, nullptr, &capacity) &&
           state == Setup::INSTALLSTATE_INSTALLED;
}

}  // namespace

std::wstring GetMsiRuntimePackageName()
{
    const WindowsVersionInfo v = WindowsVersion::running();
    const bool x64 = SystemUtil::Is64BitOS();
    // Versions up to 5.0 get no package. Version 5.1 has one x86 package whatever the word width,
    // other 5.x versions have one for each width, and everything from 6.0 on takes the ".msu",
    // which RunPackage passes to wusa.
    if (v.major < 5 || (v.major == 5 && v.minor == 0)) return {};
    if (v.major == 5 && v.minor == 1) return L"WindowsXP-KB942288-v3-x86.exe";
    if (v.major == 5) return x64 ? L"WindowsServer2003-KB942288-v4-x64.exe" : L"WindowsServer2003-KB942288-v4-x86.exe";
    return x64 ? L"Windows6.0-KB942288-v2-x64.msu" : L"Windows6.0-KB942288-v2-x86.msu";
}

std::wstring GetMsiRuntime31PackageName()
{
    // There is no 64-bit package for 3.1. InstallMsiRuntime does not run into the empty name,
    // since it raises the requirement to "4.0" on a 64-bit system.
    return SystemUtil::Is64BitOS() ? std::wstring() : std::wstring(L"WindowsInstaller-KB893803-v2-x86.exe");
}

uint32_t RunPackage(const std::wstring& path, const std::wstring& label, bool quietNoRestart)
{
    QStringList args;
    ProgramFile program;
    int error = 0;
    bool opened;
    if (StrUtil::EqualsNoCase(PathUtil::FindExtension(path), L".msu")) {
        // The update package is data for the update installer of the program folder.
        opened = program.open(KnownFolders::applicationFolder() + QStringLiteral("/wusa"), error);
        args << qs(path);
    } else {
        opened = program.open(qs(path), error);
    }
    if (quietNoRestart) args << QStringLiteral("/quiet") << QStringLiteral("/norestart");
    else args << QStringLiteral("/q");
    if (!opened) return startError(error);
    ProcessLauncher::Options options;
    // Installer codes do not fit the 8 bits of an ordinary exit status: 3010 would arrive as 194
    // and the restart request would be lost.
    options.fullResult = true;
    const ProcessLauncher::Result r = ProcessLauncher::run(program, args, nullptr, options);
    if (!r.started) return startError(r.error);
    // A package ended by signal 9 gives 137, so it cannot pass for a result of 0.
    const uint32_t code = r.signaled ? 128u + uint32_t(r.signal) : r.fullExitCode;
    if (IsInstallSuccess(code)) {
        CLog::Instance().Write(L"System Component Update", label, L"(" + std::to_wstring(code) + L")", L"");
    } else {
        MsgUtil::ThrowUserMessage(49, L"", 0x10);
    }
    return code;
}

uint32_t InstallMsiRuntime(CSetupContext* context, CConfigReader* config, const WebInstall& web)
{
    // On a 64-bit system a missing entry or "3.1" becomes "4.0", while "4.5" stays as it is. The
    // raised value is used for the check and for the choice of the package.
    std::wstring required = config->GetText(L"MSI", L"VC_PARAM");
    // Versions compare as text, as the setup INI has always had them.
    if (SystemUtil::Is64BitOS() && required < L"4.0") required = L"4.0";
    if (requirementMet(&MsiVerCheck, required)) return 0;

    std::wstring package;
    if (required >= L"4.0") package = GetMsiRuntimePackageName();
    else if (required == L"3.1") package = GetMsiRuntime31PackageName();
    else package = config->GetText(L"MSI", L"EXE_PATH");

    const std::wstring folder = config->GetText(L"MSI", L"EXE_PATH");
    std::wstring path;
    // A web install needs a URL, both sizes and a download function, and each gap ends with its
    // own code before anything is fetched. Only the first URL and the first sizes are used. The
    // peer client is asked only when useSwarmlet is set and a check was given. A download that
    // succeeds leaves the package under web.folder, not under the setup folder.
    if (web.enabled) {
        std::vector<std::wstring> urls;
        if (!config->GetUrls(L"MSI", urls) || urls.empty()) {
            MsgUtil::ThrowSystemMessage(0, L"MSI URL missing!", 0x10);
            return 1603;
        }
        std::vector<uint64_t> uncompressed, compressed;
        if (!config->GetDownloadSizes(L"MSI", uncompressed, compressed) || uncompressed.empty() ||
            compressed.empty()) {
            MsgUtil::ThrowSystemMessage(0, L"MSI size missing!", 0x10);
            return 1603;
        }
        if (web.useSwarmlet && web.checkPeerClient && !web.checkPeerClient()) return 1603;
        if (!web.download) return 1619;
        std::wstring lastError;
        const uint32_t r = web.download(L"MSI", web.rootUrl, urls.front(), uncompressed.front(), compressed.front(),
                                        lastError);
        if (r != 0) {
            MsgUtil::ThrowUserMessage(223, lastError, 0x10);
            return r;
        }
        path = PathUtil::CombinePath(PathUtil::CombinePath(web.folder, folder), package);
    } else {
        path = PathUtil::CombinePath(PathUtil::CombinePath(context->setupFolder, folder), package);
    }
    if (!PathUtil::FileExists(path) && !PathUtil::IsDirectory(path)) {
        MsgUtil::ThrowSystemMessage(2, FormatResourceString(21008, path), 0x10);
        return 2;
    }
    return RunPackage(path, L"MSI Runtime", true);
}

uint32_t InstallVcRedist(CSetupContext* context, CConfigReader* config)
{
    const bool x64 = SystemUtil::Is64BitOS();
    const std::wstring section = x64 ? L"VCREDISTX64" : L"VCREDISTX86";
    const std::wstring productCode = config->GetText(section, L"VC_PARAM");
    if (requirementMet(x64 ? &VCx64RedisCheck : &VCx86RedisCheck, productCode)) return 0;
    const std::wstring exe = config->GetText(section, x64 ? L"EXE64_PATH" : L"EXE_PATH");
    const std::wstring path = PathUtil::CombinePath(context->sourceFolder, exe);
    // An empty entry is tested on its own, because the joined path could then name the source
    // folder itself and pass as an existing directory.
    if (exe.empty() || (!PathUtil::FileExists(path) && !PathUtil::IsDirectory(path))) {
        MsgUtil::ThrowSystemMessage(0, FormatResourceString(21007, path), 0x10);
        return 2;
    }
    return RunPackage(path, L"VC Runtime Redistributable", false);
}

uint32_t InstallSysComponent(CSetupContext* context, CConfigReader* config, int& restart, const WebInstall& web)
{
    restart = 0;
    uint32_t result = 0;
    if (!context || !config) return result;
    std::vector<std::wstring> components;
    config->GetList(L"SETUP", L"SYSUPDATE", components);
    for (const std::wstring& name : components) {
        if (StrUtil::EqualsNoCase(name, L"MSI")) result = InstallMsiRuntime(context, config, web);
        else if (StrUtil::EqualsNoCase(name, L"VCREDIST")) result = InstallVcRedist(context, config);
        else continue;
        QYLOG(DEBUG, QStringLiteral("InstallSysComponent: %1 gave %2").arg(qs(name)).arg(result));
        // Restart codes are handled before the success test, so a forced restart leaves the loop
        // with its code as the result. Otherwise restart keeps 1 while later components replace
        // the result: 3010 followed by 0 returns 0 with restart at 1, so the caller must read
        // both.
        if (result == 3010 || result == 1641) {
            if (config->GetRebootMode(name) == 2) {
                restart = 2;
                break;
            }
            restart = 1;
        }
        if (!IsInstallSuccess(result)) break;
    }
    return result;
}

}  // namespace SysComponentInstall
