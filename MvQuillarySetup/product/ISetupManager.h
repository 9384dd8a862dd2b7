#pragma once

#include "msidb/MediaData.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CProduct;

// What a product asks of the setup manager that owns it: the run's mode,
// platforms, languages and folders, the setup's global installer properties,
// its media records and its product look-ups. The setup manager implements
// it; every value is read at the time of the call. The defaults are those of
// a plain install run on x86 with nothing configured.
class ISetupManager {
public:
    virtual ~ISetupManager() = default;

    virtual int GetSetupMode() const { return 1; }
    // Setup platform code: 2 x86, 3 (or anything but 2) x64.
    virtual int GetPlatform() const { return 2; }
    // "x86" for platform code 2, "x64" otherwise.
    std::wstring GetPlatformName() const { return GetPlatform() == 2 ? L"x86" : L"x64"; }
    virtual int GetSystemPlatform() const { return GetPlatform(); }
    virtual int GetDeploymentPlatform() const { return 0; }
    virtual bool Is64BitOS() const { return false; }
    virtual bool IsWebInstall() const { return false; }
    virtual bool IsFromMedia() const { return false; }
    virtual bool IsFromDeployment() const { return false; }
    virtual bool UseRemovableDrive() const { return false; }
    virtual bool IsCancelled() const { return false; }
    virtual bool IsMinimalDeployment() const { return false; }
    bool IsMaintenanceMode() const { return GetSetupMode() == 2 || GetSetupMode() == 3; }
    bool IsDeploymentMode() const { return GetSetupMode() >= 4 && GetSetupMode() <= 6; }

    // "%lang%", "%setupuilang%" and the selected languages (the first is
    // "%selectedlang%"), locale names.
    virtual std::wstring GetLanguage() const { return {}; }
    virtual std::wstring GetSetupUiLanguage() const { return {}; }
    virtual std::vector<std::wstring> GetSelectedLanguages() const { return {}; }
    std::wstring GetSelectedLanguage() const
    {
        const auto languages = GetSelectedLanguages();
        return languages.empty() ? std::wstring() : languages.front();
    }
    virtual std::wstring GetDefaultMediaLanguage() const { return {}; }

    // Folders (with a trailing separator where the setup keeps one).
    virtual std::wstring GetSourceRoot() const { return {}; }
    virtual std::wstring GetSetupPath() const { return {}; }
    virtual std::wstring GetLocalSetupPath() const { return {}; }
    virtual std::wstring GetWebInstallFolder() const { return {}; }
    virtual std::wstring GetDeploymentImageFolder() const { return {}; }
    virtual std::wstring GetEvalMsiPath() const { return {}; }
    virtual std::wstring GetDeploymentName() const { return {}; }
    virtual std::wstring GetEffectiveDeploymentName() const { return GetDeploymentName(); }
    virtual std::wstring GetImageFolderName() const { return {}; }

    // The product code named on the setup command line, and the command
    // line's property named like a product.
    virtual std::wstring GetCommandLineProductCode() const { return {}; }
    virtual std::wstring GetCommandLineProperty(const std::wstring& /*name*/) const { return {}; }

    virtual std::map<std::wstring, std::wstring> GetGlobalMsiProperties() const { return {}; }
    // The download manager's request log shows url fetched completely.
    virtual bool IsDownloadLogged(const std::wstring& /*url*/) const { return false; }
    // The setup's media records (the first one is the removable disk's).
    virtual std::vector<MediaData> GetMediaList() const { return {}; }

    // The main product of that name or product code; a requisite of that name.
    virtual CProduct* FindProduct(const std::wstring& /*nameOrCode*/) { return nullptr; }
    virtual CProduct* FindRequisite(const std::wstring& /*name*/) { return nullptr; }
};
