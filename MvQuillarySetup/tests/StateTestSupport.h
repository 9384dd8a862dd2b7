#pragma once

// What the install-state, requisite and update tests share: a setup manager
// that also keeps a product list, a main sequence, a dependency manager,
// requisites by name and the folders of update products; and the seeding of
// the machine's installed-product store.

#include "ProductTestSupport.h"

#include "deps/CDependencyManager.h"
#include "msi/MsiProductStore.h"
#include "profileini/ProfileIni.h"

#include <QFile>
#include <QString>

#include <set>

struct StateSetupManager : TestSetupManager {
    std::vector<CProduct*> list;
    std::set<std::wstring> sequence;
    std::map<std::wstring, CProduct*> requisites;
    CDependencyManager* deps = nullptr;
    int deploymentKind = 2;
    bool silent = false;
    bool hardwarePasses = true;
    CallbackResponse hardware;
    std::wstring logFolder, downloadFolder;

    std::vector<CProduct*> GetProductList() const override { return list; }
    bool IsInProductSequence(const std::wstring& name) const override { return sequence.count(name) != 0; }
    CDependencyManager* GetDependencyManager() const override { return deps; }
    void SetDependencyManager(CDependencyManager* manager) override { deps = manager; }
    int GetDeploymentKind() const override { return deploymentKind; }
    bool IsSilentUi() const override { return silent; }
    bool CheckProductGraphicCard(CProduct*, CallbackResponse& response) override
    {
        response = hardware;
        return hardwarePasses;
    }
    bool FindOrCreateRequisite(const std::wstring& name, int, CProduct*& out) override
    {
        auto it = requisites.find(name);
        out = it == requisites.end() ? nullptr : it->second;
        return out != nullptr;
    }
    std::wstring GetLogFolder() const override { return logFolder; }
    std::wstring GetDownloadFolder() const override { return downloadFolder; }
};

// Records an installed product in the machine's installed-product store.
inline void seedInstalled(const QString& productCode, const QString& version, const QString& upgradeCode = QString())
{
    const QString store = MsiProductStore::storeFile();
    ProfileIni::writeString(store, productCode, QStringLiteral("ProductName"), QStringLiteral("Seeded"));
    if (!version.isEmpty()) ProfileIni::writeString(store, productCode, QStringLiteral("VersionString"), version);
    if (!upgradeCode.isEmpty()) ProfileIni::writeString(store, productCode, QStringLiteral("UpgradeCode"), upgradeCode);
}

inline void clearInstalled() { QFile::remove(MsiProductStore::storeFile()); }
