// CProduct: install and uninstall of a product, and the helpers of the
// setup's install loop.
#include "product/CProduct.h"

#include "install/InstallResult.h"
#include "install/InstallerCalls.h"
#include "log/CLog.h"
#include "msi/CMsiContext.h"
#include "product/ISetupManager.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msidb/MsiDbUtil.h"
#include "registry/Registry.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

#include <QFileInfo>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// Shared requisites are handed their properties at most this deep.
constexpr int kMaxSharedDepth = 32;

}  // namespace

uint32_t CProduct::Install()
{
    if (m_isUpdate && CheckSignature() != 0) {
        m_installResult = InstallResult::BadSignature;
        return m_installResult;
    }
    uint32_t result;
    if (m_isUpdate) result = DoExternalUpdateInstall();
    else if (m_isMsi) result = DoMsiInstall();
    else if (!m_isMsp) result = DoExeInstall();
    else result = DoMspInstall();
    m_installResult = result;
    return result;
}

uint32_t CProduct::Uninstall()
{
    uint32_t result = 0;
    if (m_isMsi) {
        CMsiContext::Instance().DeleteAllMsiContexts();
        result = InstallerCalls::ConfigureProduct(m_productCode, 0, InstallerCalls::StateAbsent,
                                                  L"REMOVE=ALL REBOOT=ReallySuppress MLVN_SETUP_EXE=1");
        CLog::Instance().Write(std::wstring(L"Uninstall"), m_productCode, L"Call MsiConfigureProductEx to remove product",
                               std::to_wstring(result));
        if (!InstallResult::isUninstallSuccess(result)) {
            CLog::Instance().Write(std::wstring(L"Uninstall"), GetDisplayName(), L"Failed", L"");
            return result;
        }
        CLog::Instance().Write(std::wstring(L"Uninstall"), GetDisplayName(), L"Succeeded", L"");
        m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
        m_removePrevVersion = false;
        m_minorUpgradePrevVersion = false;
    }
    if (m_installState == Setup::INSTALLSTATE_CANT_INSTALL) m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
    if (IsAnyVersionInstalled()) m_installAction = Setup::INSTALLSTATE_UNKNOWN;
    return result;
}

int CProduct::InstallFinalize() { return m_finalizeCallback ? m_finalizeCallback() : 0; }

bool CProduct::IsBlockingFailure() const
{
    return m_installState == Setup::INSTALLSTATE_FAILED && !m_ignoreFailure;
}

bool CProduct::HasInstalledTarget(const std::set<std::wstring>& identifiers) const
{
    for (const std::wstring& target : m_targetIds)
        if (identifiers.count(target)) return true;
    return false;
}

bool CProduct::PropagateSharedProperties()
{
    // A requisite reached again while its own hand-over runs (requisites
    // naming each other) keeps what it has.
    if (m_propagatingShared) return true;
    m_propagatingShared = true;
    static thread_local int depth = 0;
    ++depth;
    for (const std::wstring& name : m_sharedPropertiesAvailable) {
        wchar_t buffer[1024];
        unsigned size = 1024;
        std::wstring value;
        if (GetMsiProperty(name, buffer, size)) value = buffer;
        else if (!m_manager || !m_manager->GetSetupProperty(name, value)) continue;
        m_sharedValues[name] = value;
    }
    for (CProduct* r : m_sharedRequisites) {
        if (!r || r == this) continue;
        for (auto& [name, value] : r->m_requiredSharedProperties) {
            auto it = m_sharedValues.find(name);
            std::wstring found;
            if (it != m_sharedValues.end()) value = it->second;
            else if (m_manager && m_manager->GetSetupProperty(name, found)) value = found;
        }
        for (const auto& [name, value] : m_sharedValues) r->m_sharedValues[name] = value;
        if (depth < kMaxSharedDepth) r->PropagateSharedProperties();
    }
    --depth;
    m_propagatingShared = false;
    return true;
}

bool CProduct::NeedsInstallSource() const
{
    auto value = [this](const wchar_t* name) {
        auto it = m_propertyMap.find(name);
        return it == m_propertyMap.end() ? std::wstring() : it->second;
    };
    if (value(L"REMOVE") == L"ALL") return false;
    if (!value(L"REINSTALL").empty()) return true;
    if (!value(L"ADDLOCAL").empty()) return true;
    const std::wstring mode = value(L"REINSTALLMODE");
    if (mode == L"um" || mode == L"ocum") return false;
    return true;
}

uint32_t CProduct::InstallRelatedProducts(const std::vector<std::wstring>& codes)
{
    if (m_manager) {
        m_manager->SetCancelRequested(false);
        m_manager->EnableCancel(false);
    }
    uint32_t result = 0;
    const bool reinstall = m_installAction == Setup::INSTALLSTATE_UPDATE ||
                           m_installAction == Setup::INSTALLSTATE_REINSTALL ||
                           m_installAction == Setup::INSTALLSTATE_REPAIR;
    for (const std::wstring& code : codes) {
        if (InstallerCalls::QueryProductState(code) != 5) continue;
        std::wstring text = BuildPropertyText();
        AppendInstallLocation(text, code);
        std::wstring logFile;
        if (!m_logPath.empty()) {
            std::wstring name;
            InstallerCalls::GetProductInfo(code, L"ProductName", name);
            if (name.size() > 1024) name.resize(1024);
            std::wstring folder = m_logPath;
            PathUtil::RemoveFileSpec(folder);
            // A product name is one file name: no separators or "..".
            for (wchar_t& c : name)
                if (c == L'/' || c == L'\\') c = L'_';
            if (name == L"." || name == L"..") name = L"_";
            logFile = PathUtil::CombinePath(folder, name + L".log");
        }
        InstallerCalls::EnableLog(m_manager ? m_manager->GetMsiLogMode() : std::wstring(), logFile);
        result = InstallerCalls::ConfigureProduct(
            code, 0, reinstall ? InstallerCalls::StateDefault : InstallerCalls::StateAbsent, text);
        const std::wstring what = GetDisplayName() + L" (" + code + L")";
        if (InstallResult::isSuccess(result))
            CLog::Instance().Write(std::wstring(L"Reinstall/uninstall "), what, L"Succeeded", L"");
        else
            CLog::Instance().Write(std::wstring(L"Reinstall/uninstall"), what, L"Failed",
                                   L"Failure is ignored, Result=" + std::to_wstring(result));
    }
    if (m_manager) m_manager->EnableCancel(true);
    return result;
}

uint32_t CProduct::SetEulaStatus()
{
    std::wstring path;
    if (m_msiHandle) {
        path = GetDatabaseProperty(m_msiHandle, L"MLVN_EULA_STATUS_REG_PATH");
    } else {
        // The installed product's package, read and closed again.
        std::wstring package;
        MsiHandle db = 0;
        if (!InstallerCalls::GetProductInfo(m_productCode, L"LocalPackage", package) || package.empty()
            || MsiDatabase::open(qs(package), MsiDatabase::OpenMode::ReadOnly, db) != 0)
            return InstallResult::Failure;
        path = GetDatabaseProperty(db, L"MLVN_EULA_STATUS_REG_PATH");
        MsiRecord::closeHandle(db);
    }
    if (path.empty()) return InstallResult::Failure;
    std::wstring publisher, name;
    if (!InstallerCalls::GetProductInfo(m_productCode, L"Publisher", publisher))
        return InstallerCalls::QueryProductState(m_productCode) == 5 ? 1608u : InstallResult::UnknownProduct;
    if (!InstallerCalls::GetProductInfo(m_productCode, L"ProductName", name))
        return InstallerCalls::QueryProductState(m_productCode) == 5 ? 1608u : InstallResult::UnknownProduct;
    if (publisher.size() > 259) publisher.resize(259);
    if (name.size() > 259) name.resize(259);
    StrUtil::ReplaceAll(path, L"[Manufacturer]", publisher);
    StrUtil::ReplaceAll(path, L"[ProductName]", name);
    Registry hklm(Registry::Hive::LocalMachine);
    const QString key = qs(path);
    if (hklm.createKey(key) != Registry::Status::Ok) return InstallResult::Failure;
    return hklm.writeDWord(key, QStringLiteral("EULA"), 1) == Registry::Status::Ok ? 0u : InstallResult::Failure;
}
