#pragma once

// What the install tests share: a test setup manager with the install
// values settable, and a derived product set up as a test needs it.

#include "ProductTestSupport.h"

#include <set>

struct InstallSetupManager : TestSetupManager {
    int uiLevel = 3;
    bool oem = false;
    bool script = false;
    bool mediaSwitch = false;
    bool langPackRemoval = false;
    std::wstring title, setupCode, zel, logMode, imageFolderName;
    std::map<std::wstring, std::wstring> setupProperties;
    std::map<std::wstring, CProduct*> listed;
    std::vector<CProduct*> productList;
    std::vector<std::pair<int, bool>> cancelEnabled;  // EnableCancel calls
    bool cancelRequested = false;

    int GetUiLevel() const override { return uiLevel; }
    bool IsOemPreinstall() const override { return oem; }
    bool IsScriptMode() const override { return script; }
    bool IsMediaSwitch() const override { return mediaSwitch; }
    bool IsLangPackRemoval() const override { return langPackRemoval; }
    std::wstring GetTitle() const override { return title; }
    std::wstring GetSetupCode() const override { return setupCode; }
    std::wstring GetPackageZel() const override { return zel; }
    std::wstring GetMsiLogMode() const override { return logMode; }
    std::wstring GetImageFolderName() const override { return imageFolderName; }
    bool GetSetupProperty(const std::wstring& name, std::wstring& value) const override
    {
        auto it = setupProperties.find(name);
        if (it == setupProperties.end()) return false;
        value = it->second;
        return true;
    }
    CProduct* FindListedProduct(const std::wstring& name) override
    {
        auto it = listed.find(name);
        return it == listed.end() ? nullptr : it->second;
    }
    std::vector<CProduct*> GetProductList() const override { return productList; }
    void EnableCancel(bool enable) override { cancelEnabled.push_back({int(cancelEnabled.size()), enable}); }
    void SetCancelRequested(bool requested) override { cancelRequested = requested; }
};
