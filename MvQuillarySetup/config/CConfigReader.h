#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CSetupContext;
class MediaData;

// The operating-system requirement a product section states (the fields of
// the installer's version-information record that the checks compare).
struct OsRequirement {
    uint32_t platformId = 0;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t servicePackMajor = 0;
};

// The setup INI as the engine asks for it: one operation per key or key
// group. A missing section or key gives the stated default; sections are a
// product's name, or "SETUP", "MSI", "DOTNET", "VCREDISTX86", "VCREDISTX64".
class CConfigReader {
public:
    virtual ~CConfigReader() = default;
    virtual bool Initialize(CSetupContext* context) = 0;
    virtual void SetIniFileName(const std::wstring& name) = 0;

    // Flags.
    virtual bool UseRemovableDrive() = 0;                               // YES flag, SETUP
    virtual bool IsWebInstall() = 0;                                    // WEB, YES flag
    virtual bool IsClientLogging() = 0;                                 // NO flag
    virtual bool IsNetworkLogging() = 0;                                // NO flag
    virtual bool RequireAdminPriv() = 0;                                // NO flag
    virtual bool CreateDesktopShortcut() = 0;                           // NO flag
    virtual bool GetYesFlag(const std::wstring& section, const std::wstring& key) = 0;  // EULA_STATE, HIDDEN, ...
    virtual bool GetNoFlag(const std::wstring& section, const std::wstring& key) = 0;   // ROLLBACKABLE, ...
    // Numbers and codes.
    virtual int GetInstallType(const std::wstring& section) = 0;
    virtual int GetSetupType() = 0;
    virtual int GetPathLength() = 0;
    virtual int GetPlatform(const std::wstring& section) = 0;
    virtual int GetDeploymentPlatform() = 0;
    virtual int GetDeploymentMode() = 0;
    virtual int GetUiMode() = 0;
    virtual int GetRebootMode(const std::wstring& section) = 0;
    virtual int GetLpMode(const std::wstring& section) = 0;
    virtual int GetAction(const std::wstring& section) = 0;
    virtual int GetEulaIndex(const std::wstring& section) = 0;
    virtual int GetDiskCost(const std::wstring& section) = 0;
    virtual bool GetOsRequirement(const std::wstring& section, OsRequirement& out) = 0;
    // Texts.
    virtual std::wstring GetText(const std::wstring& section, const std::wstring& key) = 0;  // plain text keys
    virtual std::wstring GetTitle() = 0;
    virtual std::wstring GetProductName(const std::wstring& section) = 0;
    virtual std::wstring GetDownloadDirName() = 0;
    virtual std::wstring GetLog(const std::wstring& section) = 0;
    virtual std::wstring GetPrechecksCommand(const std::wstring& section) = 0;
    virtual std::wstring GetProductMessage(const std::wstring& section) = 0;
    virtual std::wstring GetSetupIcon(const std::wstring& section) = 0;
    virtual std::wstring GetTopBanner(const std::wstring& section) = 0;
    virtual std::wstring GetLogo(const std::wstring& section) = 0;
    virtual std::wstring GetBackgroundImage(const std::wstring& section) = 0;
    virtual std::wstring GetUiSource(const std::wstring& section) = 0;
    virtual std::wstring GetRemovePath(const std::wstring& section) = 0;
    virtual std::wstring GetEulaPath(const std::wstring& section) = 0;
    virtual std::wstring GetSourcePath(const std::wstring& section, const std::wstring& key) = 0;  // *_SOURCE_II
    virtual std::wstring GetPrimaryMsiProperty(const std::wstring& name) = 0;
    virtual bool HasPrimaryMsiProperties() = 0;
    // Lists: values split at "," and ";", empty items dropped, items not trimmed.
    virtual bool GetList(const std::wstring& section, const std::wstring& key, std::vector<std::wstring>& out) = 0;
    virtual bool GetExeSequence(std::vector<std::wstring>& out) = 0;
    // EXE_SET (SETUP) is appended to out; always true.
    virtual bool GetExeSet(std::vector<std::wstring>& out) = 0;
    // UI_SEQUENCE of section, and MAINTENANCE_UI_SEQUENCE of the product the
    // command line names for maintenance or removal: appended to out.
    virtual bool GetUiSequence(const std::wstring& section, std::vector<std::wstring>& out) = 0;
    virtual bool GetMaintenanceUiSequence(std::vector<std::wstring>& out) = 0;
    virtual bool GetInstallSequence(std::vector<std::wstring>& out) = 0;
    virtual bool GetRequisites(const std::wstring& section, int kind, std::vector<std::wstring>& out) = 0;
    virtual bool GetTransforms(const std::wstring& section, const std::wstring& key, std::vector<std::wstring>& out) = 0;
    virtual bool GetPatches(const std::wstring& section, std::vector<std::wstring>& out) = 0;
    virtual bool GetUrls(const std::wstring& section, std::vector<std::wstring>& out) = 0;
    virtual bool GetSetupUrl(std::wstring& out) = 0;
    virtual bool GetDownloadSizes(const std::wstring& section, std::vector<uint64_t>& uncompressed,
                                  std::vector<uint64_t>& compressed) = 0;
    virtual bool GetDiskPrompts(const std::wstring& section, std::vector<std::unique_ptr<MediaData>>& out) = 0;
    virtual void GetExtraFiles(const std::wstring& section, std::map<std::wstring, std::wstring>& out) = 0;
    virtual void GetGlobalMsiProperties(std::map<std::wstring, std::wstring>& out) = 0;
    virtual bool GetUpdates(std::vector<std::wstring>& out) = 0;

    int initialized = 0;
    std::wstring iniPath;
};
