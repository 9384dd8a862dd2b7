#pragma once

#include "enums/SetupEnums.h"
#include "msi/CPackageIndex.h"
#include "msi/MsiTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CFeature;
class IFeatureHost;

// Installed and action state of a feature (installer states).
struct FeatureState {
    int32_t installedState = -1;
    int32_t actionState = -1;
};

// The feature tree of one product's package and the bytes the selected
// features need per bucket ("INSTALLDIR" or a drive such as "C:"). Costs
// are 64-bit; negative sizes in the tables are skipped.
class CFeatureManager {
public:
    CFeatureManager(MsiHandle database, IFeatureHost* product, const std::wstring& installPath,
                    const std::wstring& contentPath);
    ~CFeatureManager();
    CFeatureManager(const CFeatureManager&) = delete;
    CFeatureManager& operator=(const CFeatureManager&) = delete;

    bool LoadFeatureTree();
    bool Initialize();
    bool InitFeatureStates(MsiHandle session);
    bool InitCost(MsiHandle session);
    CFeature* FindFeature(const std::wstring& name) const;
    bool GetFeatureState(const std::wstring& name, FeatureState& state);
    bool SetFeatureAction(const std::wstring& name, int state, bool leaveAncestors);
    void RestoreDefFeatureState(CFeature* feature);
    void GetDiskCost(std::map<std::wstring, int64_t>& cost) const;
    bool GetFeatureLists(std::wstring& add, std::wstring& reinstall, std::wstring& remove) const;
    void SetInstallPath(const std::wstring& path);
    void SetContentPath(const std::wstring& path);
    void SetInstallType(int type);

    void SetSession(MsiHandle session) { m_session = session; }
    MsiHandle GetSession() const { return m_session; }
    MsiHandle GetDatabase() const { return m_database; }
    void AddCost(const std::map<std::wstring, int64_t>& cost);
    const std::map<std::wstring, int64_t>& Cost() const { return m_cost; }
    const std::vector<CFeature*>& RootFeatures() const { return m_roots; }
    const std::wstring& GetInstallPath() const { return m_installPath; }
    const std::wstring& GetInstallDrive() const { return m_installDrive; }
    int GetInstallType() const { return m_installType; }
    int32_t GetInstallLevel() const { return m_installLevel; }
    // The package's rows as the features ask for them: the feature tables
    // read by LoadFeatureTree, the cost tables by each InitCost.
    const CPackageIndex& Index() const { return m_index; }

    // Feature_Parent chains deeper than this end the load with false.
    static constexpr int maxTreeDepth = 64;

private:
    bool LoadFeatures(CFeature* parent, int depth);
    void SetParentsLocal(CFeature* feature);
    void RestoreOne(CFeature* feature);
    void SetPathProperty(const wchar_t* property, const std::wstring& path, std::wstring& target,
                         std::wstring& drive);

    std::vector<CFeature*> m_roots;
    CPackageIndex m_index;
    MsiHandle m_database;
    MsiHandle m_session = 0;
    int m_installType = Setup::INSTALLTYPE_TYPICAL;
    int32_t m_installLevel = 1;
    std::map<std::wstring, int64_t> m_cost;
    std::wstring m_installPath;
    std::wstring m_contentPath;
    std::wstring m_installDrive;
    std::wstring m_contentDrive;
    IFeatureHost* m_product;
};
