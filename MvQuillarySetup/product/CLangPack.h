#pragma once

#include "enums/SetupEnums.h"

#include <string>

class CConfigReader;
class CProduct;
class ISetupManager;

// One language a product offers: the language, the package that installs it
// (an installer package or a program), the installer properties passed to
// it, its names and product code, and its own install state and action. The
// product creates its packs, owns them and deletes them with itself.
class CLangPack {
public:
    // language is kept as given; explicitPath: the path given to Initialize
    // is final and used unchanged.
    CLangPack(ISetupManager* manager, CProduct* product, const std::wstring& language, bool explicitPath);
    ~CLangPack() = default;
    CLangPack(const CLangPack&) = default;
    CLangPack& operator=(const CLangPack&) = default;

    // Reads the pack's section ("<product>_LANGPACK", the product's own for
    // language-pack mode 32), resolves its path and reads its package. False
    // (action CANT_INSTALL) when the package is missing or cannot be opened.
    bool Initialize(CConfigReader* config, const std::wstring& path);
    // Not marked unavailable and its package file exists.
    bool IsReal() const;
    // Takes only INSTALL and NOT_INSTALL; returns the action in force.
    Setup::tagINSTALLSTATE SetInstallAction(Setup::tagINSTALLSTATE action);
    // The name the language-pack operations use for SetInstallAction.
    Setup::tagINSTALLSTATE SetAction(Setup::tagINSTALLSTATE action) { return SetInstallAction(action); }
    void SetInstallState(Setup::tagINSTALLSTATE state) { m_installState = state; }

    const std::wstring& GetLanguage() const { return m_language; }
    const std::wstring& GetProductCode() const { return m_productCode; }
    const std::wstring& GetProductName() const { return m_productName; }
    const std::wstring& GetDisplayName() const { return m_displayName; }
    const std::wstring& GetPath() const { return m_path; }
    std::wstring& GetProperties() { return m_properties; }
    const std::wstring& GetProperties() const { return m_properties; }
    const std::wstring& GetLaunchShortcut() const { return m_launchShortcut; }
    bool HasExplicitPath() const { return m_explicitPath; }
    bool IsUnavailable() const { return m_unavailable; }
    bool IsDefault() const { return m_default; }
    Setup::tagINSTALLSTATE GetInstallState() const { return m_installState; }
    Setup::tagINSTALLSTATE GetInstallAction() const { return m_installAction; }
    CProduct* GetProduct() const { return m_product; }

    // Used by the product when it makes a default pack from a template.
    void CopyFrom(const CLangPack& other);
    void SetDefault(bool value) { m_default = value; }

private:
    std::wstring m_language;
    std::wstring m_productCode;
    std::wstring m_productName;
    std::wstring m_displayName;
    std::wstring m_path;
    std::wstring m_properties;
    std::wstring m_launchShortcut;
    bool m_explicitPath = false;
    bool m_unavailable = false;
    bool m_default = false;
    Setup::tagINSTALLSTATE m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
    Setup::tagINSTALLSTATE m_installAction = Setup::INSTALLSTATE_NOT_INSTALL;
    CProduct* m_product = nullptr;
    ISetupManager* m_manager = nullptr;
};
