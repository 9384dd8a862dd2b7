// CProduct: the installer property text of a package run and the feature
// selection it carries.
#include "product/CProduct.h"

#include "install/EnvExpansion.h"
#include "msi/CFeatureManager.h"
#include "msi/MsiProductStore.h"
#include "msidb/MsiDbUtil.h"
#include "product/CLangPack.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"
#include "product/PropertyMap.h"
#include "util/InstallPath.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "roots/KnownFolders.h"

#include <QFileInfo>

#include "Logging.h"

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

std::wstring expanded(const std::wstring& text) { return EnvExpansion::ExpandReferences(text); }

bool isAction(Setup::tagINSTALLSTATE action, std::initializer_list<Setup::tagINSTALLSTATE> set)
{
    for (auto a : set)
        if (a == action) return true;
    return false;
}

}  // namespace

std::wstring CProduct::QuotePropertyValue(const std::wstring& value)
{
    std::wstring out = L"\"";
    for (wchar_t c : value) {
        if (c == L'"') out += L'"';
        out += c;
    }
    out += L'"';
    return out;
}

std::wstring CProduct::GetMuiLanguage() const
{
    if (m_langPackMode != LP_MUI || !m_manager) return {};
    const std::wstring selected = m_manager->GetSelectedLanguage();
    const std::wstring available = m_config ? m_config->GetText(m_name, L"AVAILABLELANGUAGES") : std::wstring();
    if (!selected.empty() && ProductText::ListContainsLanguage(available, selected)) return StrUtil::ToLower(selected);
    return m_language;
}

std::wstring CProduct::GetMsiPropertyItems() const
{
    std::wstring out;
    for (const auto& [name, value] : m_propertyMap) {
        if (name.empty()) continue;
        out += name + L"=" + QuotePropertyValue(value) + L" ";
    }
    return out;
}

void CProduct::WriteFeatureSelection()
{
    if (!m_featureManager) return;
    std::wstring add, reinstall, remove;
    if (!m_featureManager->GetFeatureLists(add, reinstall, remove)) return;
    const bool maintenance = mode() == 2 || mode() == 3;
    const std::pair<const wchar_t*, std::wstring*> lists[] = {{L"ADDLOCAL", &add}, {L"REINSTALL", &reinstall},
                                                              {L"REMOVE", &remove}};
    for (const auto& [name, list] : lists) {
        if (list->empty()) continue;
        if (maintenance) SetPropertyMapValue(m_propertyMap, name, *list);
        else if (m_msiHandle) SetDatabaseProperty(m_msiHandle, name, *list);
    }
}

void CProduct::AppendInstallDir(std::wstring& commandLine)
{
    const int md = mode();
    if (md == 2 || md == 3) return;
    std::wstring dir = m_msiHandle ? GetDatabaseProperty(m_msiHandle, L"INSTALLDIR") : std::wstring();
    if (dir.empty() && m_parent && m_parent->m_isMsi && m_parent->m_hasOwnUi && m_parent->m_msiHandle)
        dir = GetDatabaseProperty(m_parent->m_msiHandle, L"INSTALLDIR");
    if (dir.empty()) return;
    // Its codes judge the folder; the canonical form is what is passed.
    InstallPath::NormalizeInstallPath(dir, false);
    if (dir.empty()) return;
    commandLine += L" INSTALLDIR=" + QuotePropertyValue(dir);
}

void CProduct::AppendInstallLocation(std::wstring& commandLine, const std::wstring& productCode)
{
    QString location;
    if (MsiProductStore::getProductInfo(qs(productCode), QStringLiteral("InstallLocation"), location) != 0) return;
    if (location.isEmpty() || !QFileInfo(KnownFolders::fromWindowsPath(location)).isDir()) return;
    // The folder in the installer's own (Windows) form, with its separator.
    std::wstring folder = location.toStdWString();
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    commandLine += L" INSTALLDIR=" + QuotePropertyValue(folder);
}

std::wstring CProduct::BuildCommandLine(bool forImage)
{
    if (m_isUpdate) return L" REBOOT=ReallySuppress";
    using S = Setup::tagINSTALLSTATE;
    ISetupManager* manager = m_manager;
    if (manager && m_installAction == S::INSTALLSTATE_INSTALL && manager->FindListedProduct(m_name)) {
        std::wstring text = L" " + expanded(GetExeParams());
        StrUtil::TrimLeft(text);
        return text + L" REBOOT=ReallySuppress";
    }
    const bool oem = manager && manager->IsOemPreinstall();
    const int uiLevel = manager ? manager->GetUiLevel() : 3;
    std::wstring line;
    // The setup block: the setup's name, code and the product's place in it.
    auto setupBlock = [&](bool withMuiLanguage) {
        if (withMuiLanguage) {
            const std::wstring mui = GetMuiLanguage();
            if (!mui.empty()) line += L" MUILANG=" + QuotePropertyValue(mui);
        }
        line += L" SETUP_PACKAGENAME=" + QuotePropertyValue(manager ? manager->GetTitle() : std::wstring());
        line += L" SETUP_PACKAGECODE=" + QuotePropertyValue(manager ? manager->GetSetupCode() : std::wstring());
        line += m_isLangPackProduct ? L" SETUP_UNINSTALLKEYS=0 " : L" SETUP_UNINSTALLKEYS=1 ";
        wchar_t parent[1024];
        unsigned size = 1024;
        const bool hasParent = GetMsiProperty(L"PARENTPRODUCTCODE", parent, size) && parent[0] != L'\0';
        line += hasParent ? L"SETUP_ISLANGUAGEPACK=1 " : L"SETUP_ISLANGUAGEPACK=0 ";
        line += L"SETUP_PRODUCTDEPENDENCIES=" + QuotePropertyValue(GetDependencyText());
        const std::wstring zel = manager ? manager->GetPackageZel() : std::wstring();
        if (!zel.empty()) line += L" PACKAGEZEL=" + QuotePropertyValue(zel);
    };

    if (m_installAction == S::INSTALLSTATE_INSTALL) {
        const bool script = manager && manager->IsScriptMode();
        if (script) {
            line += L" " + expanded(GetExeParams());
        } else if (((m_isMsi && m_hasOwnUi) || m_isLangPackProduct) && !IsSharedrequisite()) {
            // The package's own UI (or its parent's) gives the parameters.
        } else {
            line += L" " + expanded(GetExeParams());
            const std::wstring globals = m_config ? m_config->GetText(m_name, L"GLOBAL_PROPERTIES") : std::wstring();
            std::vector<std::wstring> names;
            StrUtil::Split(globals, L";", names, false, true);
            for (const std::wstring& name : names) {
                std::wstring value;
                if (name.empty() || !manager || !manager->GetSetupProperty(name, value)) continue;
                if (value.size() >= 1024) continue;  // past the setup's property buffer
                line += L" " + name + L"=" + QuotePropertyValue(value);
            }
        }
        if (m_usesGlobalContentPath) line += L" CONTENTPATH=" + QuotePropertyValue(m_contentPath);
        std::wstring transforms;
        if (forImage) AppendImageTransforms(transforms);
        else AppendTransforms(transforms);
        line += expanded(transforms);
        if (m_langPackMode == LP_MLD) line += L" MSINEWINSTANCE=1";
        line += oem ? L" MLVN_OEMPREINSTALL=1" : L" MLVN_EULA_STATUS=#1";
        if (!(m_isMsi && m_hasOwnUi) || uiLevel == 1 || uiLevel == 2) setupBlock(true);
        if (m_isLangPackProduct && m_parent && m_parent->m_langPackMode == LP_MUI) line += L" MUIHIDEARP=1";
        std::wstring root;
        if (forImage) {
            root = manager ? manager->GetImageFolderName() : std::wstring();
            PathUtil::AddTrailingBackslash(root);
        } else {
            root = manager ? manager->GetSourceRoot() : std::wstring();
        }
        line += L" MLVN_SOURCE_ROOT=" + QuotePropertyValue(root);
    } else if (isAction(m_installAction, {S::INSTALLSTATE_UPDATE, S::INSTALLSTATE_REINSTALL, S::INSTALLSTATE_REPAIR})) {
        if (m_installAction == S::INSTALLSTATE_UPDATE) WriteFeatureSelection();
        line += L" " + GetMsiPropertyItems();
        if (oem) line += L" MLVN_OEMPREINSTALL=1 MLVN_EULA_STATUS=#1";
        setupBlock(false);
    } else if (m_installAction == S::INSTALLSTATE_UNINSTALL) {
        line = L" REMOVE=ALL";
    }

    AppendInstallDir(line);
    line += L" FILESINUSETEXT=\"\" REBOOT=ReallySuppress MLVN_SETUP_EXE=1";
    if (forImage) line += L" /q";

    if (!m_languages.empty() && line.find(L"%lang%") != std::wstring::npos)
        StrUtil::ReplaceAll(line, L"%lang%", LanguagePlaceholderValue());
    if (manager && line.find(L"%selectedlang%") != std::wstring::npos)
        StrUtil::ReplaceAll(line, L"%selectedlang%", manager->GetSelectedLanguage());
    return line;
}

void CProduct::WriteSetupProperties()
{
    if (m_msiHandle) RewriteMediaTable(m_msiHandle);
    const int md = mode();
    const bool maintenance = md == 2 || md == 3;
    auto write = [&](const std::wstring& name, const std::wstring& value) {
        if (maintenance) SetPropertyMapValue(m_propertyMap, name, value);
        else if (m_msiHandle) SetDatabaseProperty(m_msiHandle, name, value);
    };
    ISetupManager* manager = m_manager;
    if (md >= 4 && md <= 6) write(L"MLVN_EULA_STATUS", manager && manager->IsOemPreinstall() ? L"#0" : L"#1");
    const std::wstring mui = GetMuiLanguage();
    if (!mui.empty()) write(L"MUILANG", mui);
    write(L"SETUP_PACKAGENAME", manager ? manager->GetTitle() : std::wstring());
    write(L"SETUP_PACKAGECODE", manager ? manager->GetSetupCode() : std::wstring());
    write(L"SETUP_UNINSTALLKEYS", m_isLangPackProduct ? L"0" : L"1");
    wchar_t parent[1024];
    unsigned size = 1024;
    const bool hasParent = GetMsiProperty(L"PARENTPRODUCTCODE", parent, size) && parent[0] != L'\0';
    write(L"SETUP_ISLANGUAGEPACK", hasParent ? L"1" : L"0");
    write(L"SETUP_PRODUCTDEPENDENCIES", GetDependencyText());
    const std::wstring zel = manager ? manager->GetPackageZel() : std::wstring();
    if (!zel.empty()) write(L"PACKAGEZEL", zel);
}

bool CProduct::WriteSharedProperties(MsiHandle db)
{
    for (const auto& [name, value] : m_requiredSharedProperties) SetDatabaseProperty(db, name, value);
    return true;
}
