#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CConfigReader;
class CSetupContext;

// Brings the system components the products' packages need up to date
// before a first install: the installer runtime ("MSI") and the runtime
// redistributable of the system's word width ("VCREDIST"), named in the
// SYSUPDATE list of SETUP. Each is tested first (MsiVerCheck,
// VCx64RedisCheck / VCx86RedisCheck) and its package run only when the test
// says it is missing; the package runs as a child process of the setup,
// waited for without time-out, its exit code the component's result.
class CWebUtil;

namespace SysComponentInstall {

// What a web install needs: the package of the installer runtime is
// downloaded first. download (name, root URL, file, uncompressed size,
// compressed size, out: last error text) gives 0 when the package is in the
// web-install folder (downloaded now or already complete), else the
// downloader's code (1602 cancelled). Without download a web install gives
// 1619.
struct WebInstall {
    bool enabled = false;
    bool useSwarmlet = false;
    std::wstring rootUrl;
    std::wstring folder;
    std::function<bool()> checkPeerClient;
    std::function<uint32_t(const std::wstring& name, const std::wstring& rootUrl, const std::wstring& file,
                           uint64_t uncompressed, uint64_t compressed, std::wstring& lastError)>
        download;
};

// The download of a web install's system component through the setup's web
// downloader: one package fetched and waited for, and the web-install folder
// checked (every downloaded file must carry the vendor's signature) before
// anything of it runs. 0 when the package is in place and checked; else the
// downloader's or the check's result, with the downloader's text in
// lastError. Empty (no download) without a downloader.
std::function<uint32_t(const std::wstring& name, const std::wstring& rootUrl, const std::wstring& file,
                       uint64_t uncompressed, uint64_t compressed, std::wstring& lastError)>
WebComponentDownload(CWebUtil* web);

// Every SYSUPDATE entry in order (names without regard to case; other names
// install nothing and keep the result). A result of 3010 or 1641 sets
// restart to 2 and stops when the entry's REBOOT_MODE is FORCE, else to 1;
// a result that is no success stops the loop. restart starts at 0. Returns
// the result of the last component handled, 0 when none was.
uint32_t InstallSysComponent(CSetupContext* context, CConfigReader* config, int& restart, const WebInstall& web);
uint32_t InstallMsiRuntime(CSetupContext* context, CConfigReader* config, const WebInstall& web);
uint32_t InstallVcRedist(CSetupContext* context, CConfigReader* config);

// The installer-runtime update of the running release ("4.0" and later
// required) and of a required "3.1"; empty when none fits.
std::wstring GetMsiRuntimePackageName();
std::wstring GetMsiRuntime31PackageName();

// Runs one package (a ".msu" through the update installer "wusa" of the
// program folder) with arguments and waits: the exit code (128 + signal for
// a signal), the error code of a start that failed (2 not found, 5 not a
// private regular file or no right, 193 not a program). A successful code
// writes "System Component Update", label, "(<code>)" to the setup log;
// another gives user message 49 (style 0x10).
uint32_t RunPackage(const std::wstring& path, const std::wstring& label, bool quietNoRestart);

}  // namespace SysComponentInstall
