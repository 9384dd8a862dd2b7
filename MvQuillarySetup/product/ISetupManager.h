#pragma once

#include "install/InstallerMessage.h"
#include "install/ProgressMessage.h"
#include "msidb/MediaData.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDependencyManager;
class CProduct;
class CWebUtil;

// What a prerequisite, custom or hardware check reports about a product.
struct CallbackResponse {
    uint32_t status = 0;
    std::wstring text, title, url, urlTitle;
};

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

    // ---- install states and actions ---------------------------------------
    // 1 minimal deployment, 2 full deployment.
    virtual int GetDeploymentKind() const { return IsMinimalDeployment() ? 1 : 2; }
    // The command line's UI level is quiet or basic.
    virtual bool IsSilentUi() const { return false; }
    // name is a product of the setup's main sequence (not a requisite).
    virtual bool IsInProductSequence(const std::wstring& /*name*/) const { return false; }
    // The main products of the setup, in order (a copy).
    virtual std::vector<CProduct*> GetProductList() const { return {}; }
    // The setup's dependency manager (not owned); may be null.
    virtual CDependencyManager* GetDependencyManager() const { return nullptr; }
    virtual void SetDependencyManager(CDependencyManager* /*manager*/) {}
    // The requisite of that name and kind (0 pre-, 1 post-, 2 shared
    // requisite), made when the setup has none yet; false when the setup INI
    // cannot give one. The default looks it up with FindRequisite.
    virtual bool FindOrCreateRequisite(const std::wstring& name, int /*kind*/, CProduct*& out)
    {
        out = FindRequisite(name);
        return out != nullptr;
    }
    // The operating-system check of a product section: false with the
    // message's text and title when the system is not supported.
    virtual bool CheckOS(const std::wstring& /*name*/, std::wstring& /*text*/, std::wstring& /*title*/) { return true; }
    // The custom callback of a product: false when it gave a response.
    virtual bool CheckCustomCallback(const std::wstring& /*name*/, CallbackResponse& /*response*/) { return true; }
    // The product's hardware check: true when it passes, else false with the
    // response's status (bit 2 warning, otherwise an error) and texts.
    virtual bool CheckProductGraphicCard(CProduct* /*product*/, CallbackResponse& /*response*/) { return true; }

    // ---- update products ---------------------------------------------------
    // The setup's log folder, and the download folder of its packages.
    virtual std::wstring GetLogFolder() const { return {}; }
    virtual std::wstring GetDownloadFolder() const { return {}; }

    // ---- web installs ------------------------------------------------------
    // The setup's web downloader (owned by the setup manager); null outside
    // web installs.
    virtual CWebUtil* GetWebUtil() const { return nullptr; }
    // The root URL of the web install (package paths are relative to its folder).
    virtual std::wstring GetRootUrl() const { return {}; }
    // The source root as it stood when the web install was set up.
    virtual std::wstring GetWebSourceRoot() const { return GetSourceRoot(); }
    // The local folder of a download: the update folder joined with the
    // identifier without braces, and subPath when not empty.
    virtual std::wstring BuildDownloadPath(const std::wstring& /*identifier*/, const std::wstring& /*subPath*/) const
    {
        return {};
    }
    // A download progress message (Setup::tagINSTALLMESSAGE) with its text
    // for the setup's progress callbacks; may come from a download thread.
    virtual void NotifyWebProgress(int type, const std::wstring& text)
    {
        NotifyProgress(type, 0, text.c_str(), nullptr, nullptr);
    }
    // Downloads a marker file (1 SETUP, 2 START, 4 SUCCESS, 6 CANCEL,
    // 8 ERROR); an installer result.
    virtual unsigned DownloadMarker(int /*kind*/) { return 1603; }
    // The one-shot flags of a setup run: the start marker and the cancel
    // marker were sent.
    virtual bool IsStartMarkerSent() const { return false; }
    virtual void SetStartMarkerSent() {}
    virtual bool IsCancelMarkerSent() const { return false; }
    virtual void SetCancelMarkerSent() {}
    // The session's cancel was asked for (not yet confirmed) or confirmed;
    // a marker download is running (it is not interrupted by a cancel).
    virtual bool IsCancelPending() const { return IsCancelRequested() || IsCancelled(); }
    virtual bool IsMarkerDownloading() const { return false; }
    // The products of the current run (a copy).
    virtual std::vector<CProduct*> GetInstallationListCopy() const { return {}; }
    // ---- installs, command lines and installer messages --------------------
    // The command line's UI level (1 quiet, 2 basic UI, other values a full
    // UI) and its OemPreinstall, Script ("T") and Media switches.
    virtual int GetUiLevel() const { return 3; }
    virtual bool IsOemPreinstall() const { return false; }
    virtual bool IsScriptMode() const { return false; }
    virtual bool IsMediaSwitch() const { return false; }
    // Installed language packs are removed with their product (false unless
    // the caller sets it).
    virtual bool IsLangPackRemoval() const { return false; }
    // The setup's TITLE, SETUP_CODE and the SETUP section's ZEL2.
    virtual std::wstring GetTitle() const { return {}; }
    virtual std::wstring GetSetupCode() const { return {}; }
    virtual std::wstring GetPackageZel() const { return {}; }
    // The installer log mode of the command line (empty: no installer log).
    virtual std::wstring GetMsiLogMode() const { return {}; }
    // A global installer property of the setup; false when the setup has no
    // such property. The default looks in GetGlobalMsiProperties.
    virtual bool GetSetupProperty(const std::wstring& name, std::wstring& value) const
    {
        const auto all = GetGlobalMsiProperties();
        const auto it = all.find(name);
        if (it == all.end()) return false;
        value = it->second;
        return true;
    }
    // A product of that name (ignoring case) among the products listed after
    // the installation list, or null.
    virtual CProduct* FindListedProduct(const std::wstring& /*name*/) { return nullptr; }
    // Hands one message to every progress callback (see ProgressMessage.h).
    virtual void NotifyProgress(int /*type*/, uint32_t /*flags*/, const wchar_t* /*text*/,
                                ProgressMessage* /*record*/, int* /*response*/) {}
    // Whether the user may cancel; announced to the callbacks.
    virtual void EnableCancel(bool /*enable*/) {}
    virtual void SetCancelRequested(bool /*requested*/) {}
    virtual bool IsCancelRequested() const { return false; }
    // The manager's answer to one installer message of an external UI
    // handler (kind: the high 8 bits of the installer's message type).
    virtual int HandleInstallerMessage(uint32_t /*kind*/, uint32_t /*flags*/, const wchar_t* /*text*/) { return 1; }
    // The external UI handler the products install around each package or
    // patch run, with this manager as its context; null: none.
    virtual InstallUiHandlerFn GetInstallUiHandler() const { return nullptr; }

    // True when the deployment folder holds no deployment INI for the
    // platform (0: none at all; 5: the setup's deployment platform).
    virtual bool HasNoDeploymentForPlatform(int /*platform*/) { return true; }
};
