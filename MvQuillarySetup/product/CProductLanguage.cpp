// CProduct: language packs, transforms, shared components and patch states.
#include "product/CProduct.h"
#include "msidb/PackageCache.h"

#include "log/CLog.h"
#include "msg/MsgUtil.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "install/InstallerCalls.h"
#include "msidb/MsiDbUtil.h"
#include "product/CLangPack.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"
#include "registry/CRegistry.h"
#include "util/FileUtil.h"
#include "util/LocaleUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "util/SystemUtil.h"

#include "Logging.h"

#include <QFile>

#include <algorithm>

namespace {
QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// Shared components nest through the registry; deeper chains are cut here.
constexpr int kMaxSharedComponentDepth = 32;
}  // namespace

bool CProduct::HasLanguagePack() const
{
    return m_langPackMode == LP_MLD || m_langPackMode == LP_MLD_ADR || m_langPackMode == LP_MLD_INV
           || m_langPackMode == LP_MUI;
}

bool CProduct::IsLanguageSupported()
{
    if (m_useDefaultLanguage) return true;
    if (m_langPackMode != LP_MLD_ADR) {
        if (m_exeLangs.empty()) return true;
        // Whole languages of the list, not parts of one.
        return m_manager && ProductText::ListContainsLanguage(m_exeLangs, m_manager->GetLanguage());
    }
    if (PathUtil::FileExists(GetExeFullPath())) return true;
    return m_manager && m_manager->IsWebInstall() && !m_downloadUrl.empty();
}

void CProduct::OnLanguageChanged()
{
    if (!HasLanguagePack() || m_languages.empty()) return;
    CLangPack* pack = FindLangPack(m_languages.front());
    if (!pack) pack = AddLangPack(m_languages.front(), false);
    if (!pack || pack->GetInstallAction() == Setup::INSTALLSTATE_CANT_INSTALL) return;
    if (StrUtil::EqualsNoCase(pack->GetLanguage(), m_currentLanguage)) return;
    m_currentLanguage = pack->GetLanguage();
    if (m_langPackMode == LP_MLD || m_langPackMode == LP_MLD_INV || m_langPackMode == LP_MUI) {
        std::wstring folder = m_manager ? PathUtil::CombinePath(m_manager->GetSourceRoot(), pack->GetPath()) : pack->GetPath();
        PathUtil::RemoveFileSpec(folder);
        const std::wstring transform = PathUtil::CombinePath(folder, GetLangPackTransformName());
        if (PathUtil::FileExists(transform)) m_languageTransform = transform;
    }
    closeHandle(m_msiHandle);
    closeHandle(m_msiContextHandle);
    DeleteFeatureManager();
}

CLangPack* CProduct::AddLangPack(const std::wstring& languageOrPath, bool isPath)
{
    std::wstring lang = languageOrPath;
    if (isPath) {
        if (!PathUtil::FileExists(languageOrPath)) return nullptr;
        MsiHandle db = 0;
        if (PackageCache::openReadOnly(languageOrPath, db) != 0) {
            MsgUtil::ThrowSystemMessage(0, L"Failed to open language pack (" + languageOrPath + L")!", 16);
            return nullptr;
        }
        lang = GetDatabaseProperty(db, L"LANG2LONG");
        if (lang.empty()) {
            if (m_langPackMode == LP_MLD || m_langPackMode == LP_MLD_INV || m_langPackMode == LP_MUI)
                MsgUtil::ThrowSystemMessage(0, L"LANG2LONG is not defined", 16);
            lang = LocaleUtil::LcidToLocaleName(uint32_t(StrUtil::StrToInt(GetDatabaseProperty(db, L"ProductLanguage"))));
        }
        MsiRecord::closeHandle(db);
    }
    lang = StrUtil::ToLower(lang);
    if (CLangPack* existing = FindLangPack(lang)) {
        if (existing->IsReal()) return existing;
        RemoveLangPack(existing);
        delete existing;
    }
    auto* pack = new CLangPack(m_manager, this, lang, isPath);
    if (!isPath) {
        pack->Initialize(m_config, std::wstring());
    } else if (m_languages.empty() || !StrUtil::EqualsNoCase(lang, m_languages.front())) {
        LanguageState& state = m_languageStates[lang];
        state = {Setup::INSTALLSTATE_UNKNOWN, Setup::INSTALLSTATE_INSTALL, Setup::INSTALLSTATE_ADMIN_INSTALL};
        pack->Initialize(m_config, languageOrPath);
    } else {
        m_installState = Setup::INSTALLSTATE_UNKNOWN;
        m_installAction = Setup::INSTALLSTATE_INSTALL;
        m_adminAction = Setup::INSTALLSTATE_ADMIN_INSTALL;
        pack->Initialize(m_config, languageOrPath);
    }
    if (pack->GetInstallAction() == Setup::INSTALLSTATE_CANT_INSTALL && m_useDefaultLanguage && !m_language.empty()) {
        delete pack;
        return SetDefaultLanguagePack(languageOrPath);
    }
    m_langPacks.push_back(pack);
    return pack;
}

bool CProduct::CreateLangPackList()
{
    if (!m_config) return false;
    const std::wstring available = StrUtil::ToLower(m_config->GetText(m_name, L"AVAILABLELANGUAGES"));
    m_language = StrUtil::ToLower(m_config->GetText(m_name, L"DEFAULTMEDIALANGUAGE"));
    if (!m_language.empty() && ProductText::ListContainsLanguage(available, m_language))
        m_useDefaultLanguage = m_config->GetYesFlag(m_name, L"USE_DEFAULT_LANGUAGE");
    for (CLangPack* p : m_langPacks) delete p;
    m_langPacks.clear();
    for (const auto& item : ProductText::SplitList(available)) {
        if (!AddLangPack(item, false)) {
            MsgUtil::ThrowSystemMessage(0, L"Failed to add language pack (" + item + L")", 16);
            return false;
        }
    }
    return true;
}

bool CProduct::RemoveLangPack(CLangPack* pack)
{
    auto it = std::find(m_langPacks.begin(), m_langPacks.end(), pack);
    if (it == m_langPacks.end()) return false;
    m_langPacks.erase(it);
    return true;
}

CLangPack* CProduct::SetDefaultLanguagePack(const std::wstring& language)
{
    if (CLangPack* existing = FindLangPack(language)) return existing;
    CLangPack* tmpl = FindLangPack(m_language);
    std::unique_ptr<CLangPack> temporary;
    if (!tmpl) {
        temporary = std::make_unique<CLangPack>(m_manager, this, m_language, false);
        temporary->Initialize(m_config, std::wstring());
        tmpl = temporary.get();
    }
    m_productName = GetDisplayName() + L" - " + LocaleUtil::GetLanguageDisplayName(m_language);
    auto* pack = new CLangPack(m_manager, this, StrUtil::ToLower(language), false);
    pack->CopyFrom(*tmpl);
    pack->SetDefault(true);
    m_langPacks.push_back(pack);
    return pack;
}

CProduct* CProduct::CreateLangPackProduct(CProduct* parent, CLangPack* pack)
{
    if (!parent || !pack) return nullptr;
    auto* p = new CProduct(parent->m_manager, parent);
    p->m_languages.push_back(pack->GetLanguage());
    p->m_productCode = pack->GetProductCode();
    p->m_productName = pack->GetProductName();
    p->m_displayName = pack->GetDisplayName();
    p->m_launchShortcut = pack->GetLaunchShortcut();
    p->m_name = parent->m_name + L"_" + pack->GetLanguage();
    p->m_logPath = parent->m_logPath;
    if (!p->m_logPath.empty()) {
        const size_t dot = p->m_logPath.rfind(L'.');
        const std::wstring insert = L" (" + pack->GetLanguage() + L")";
        if (dot == std::wstring::npos) p->m_logPath += insert;
        else p->m_logPath.insert(dot, insert);
    }
    p->m_packagePath = pack->GetPath();
    p->m_exeParams = parent->GetExeParams() + L" " + pack->GetProperties();
    p->m_isMsi = parent->m_isMsi;
    p->m_is64BitPackage = parent->m_is64BitPackage;
    p->m_adminInstall = parent->m_adminInstall;
    p->m_installState = parent->m_installState;
    p->m_installAction = parent->m_installAction;
    p->m_adminAction = parent->m_adminAction;
    p->m_installResult = 0;
    p->m_anotherVersionInstalled = parent->m_anotherVersionInstalled;
    p->m_higherVersionInstalled = parent->m_higherVersionInstalled;
    p->m_ignoreFailure = parent->m_ignoreFailure;
    p->m_rollbackable = true;
    p->m_langPackMode = LP_NONE;
    p->m_localPackage = pack->HasExplicitPath();
    p->m_isLangPackProduct = true;
    p->m_langPacks.push_back(pack);
    p->InitDownloadUrl();
    p->InitDownloadSizes();
    return p;
}

void CProduct::AppendTransforms(std::wstring& commandLine)
{
    std::vector<std::wstring> items;
    if (!m_languageTransform.empty()) items.push_back(m_languageTransform);
    for (auto* list : {&m_embeddedTransforms, &m_stockTransforms, &m_transforms})
        items.insert(items.end(), list->begin(), list->end());
    if (!m_configTransform.empty() && PathUtil::FileExists(m_configTransform)) items.push_back(m_configTransform);
    std::wstring text;
    for (std::wstring item : items) {
        if (item.empty()) continue;
        if (item.find(L'"') != std::wstring::npos) {
            // A quote would end the quoted value and let the rest become parameters.
            QYLOG(ERROR, QStringLiteral("CProduct::AppendTransforms: transform path with a quote left out: %1").arg(qs(item)));
            continue;
        }
        if (PathUtil::IsRelative(item) && item[0] != L':' && m_manager)
            item = PathUtil::CombinePath(m_manager->GetSourceRoot(), item);
        text += item + L";";
    }
    StrUtil::TrimRightChar(text, L';');
    if (!text.empty()) commandLine += L" TRANSFORMS=\"" + text + L"\"";
}

void CProduct::AppendImageTransforms(std::wstring& commandLine)
{
    const std::wstring image = m_manager ? m_manager->GetImageFolderName() : std::wstring();
    std::wstring text;
    for (const auto& t : m_embeddedTransforms)
        if (t.find(L'"') == std::wstring::npos) text += t + L";";
    if (HasLanguagePack() && !m_isLangPackProduct && !m_languages.empty()) {
        CLangPack* pack = FindLangPack(m_languages.front());
        if (!pack) pack = AddLangPack(m_languages.front(), false);
        if (pack && (m_langPackMode == LP_MLD || m_langPackMode == LP_MLD_INV || m_langPackMode == LP_MUI)) {
            std::wstring folder = PathUtil::CombinePath(image, pack->GetPath());
            PathUtil::RemoveFileSpec(folder);
            text += PathUtil::CombinePath(folder, GetMsiTransformName()) + L";";
        }
    }
    const std::wstring deployment = m_manager ? m_manager->GetEffectiveDeploymentName() : std::wstring();
    if (!m_isLangPackProduct && m_hasOwnUi) text += PathUtil::CombinePath(image, GetTransformFileName(deployment));
    if (m_isLangPackProduct && m_parent && m_parent->m_isMsi && m_parent->m_hasOwnUi)
        text += PathUtil::CombinePath(image, m_parent->GetTransformFileName(deployment));
    if (!text.empty()) commandLine += L" TRANSFORMS=\"" + text + L"\"";
}

std::wstring CProduct::AddTransformToCommandLine(const std::wstring& commandLine, const std::wstring& transform)
{
    std::wstring out;
    if (!ProductText::AddTransformToCommandLine(commandLine, transform, out)) {
        QYLOG(ERROR, QStringLiteral("CProduct::AddTransformToCommandLine: malformed TRANSFORMS item or transform; "
                                    "the command line stays as it was"));
        return commandLine;
    }
    return out;
}

std::wstring CProduct::GetTransformFileName(const std::wstring& suffix)
{
    std::wstring base;
    if (m_langPackMode == LP_MLD_ADR && m_localPackage && !m_langPacks.empty()) {
        base = m_langPacks.front()->GetPath();
        if (!m_languages.empty()) StrUtil::ReplaceAll(base, m_langPacks.front()->GetLanguage(), m_languages.front());
    } else {
        base = GetExePath();
    }
    std::wstring name = PathUtil::FindFileName(base);
    const size_t dot = name.find(L'.');
    if (dot != std::wstring::npos) name = name.substr(0, dot);
    return name + L"-" + suffix + L".mst";
}

std::wstring CProduct::GetConfigTransformName(const std::wstring& deploymentName)
{
    return GetTransformFileName(deploymentName);
}

uint32_t CProduct::ApplyTransformsToDatabase(MsiHandle database)
{
    if (!database) return 1359;
    std::vector<std::wstring> items = m_embeddedTransforms;
    items.insert(items.end(), m_stockTransforms.begin(), m_stockTransforms.end());
    if (!m_languageTransform.empty()) items.push_back(m_languageTransform);
    return applyTransformList(database, items, false);
}

bool CProduct::RemoveTransform(const std::wstring& transform)
{
    for (auto it = m_transforms.begin(); it != m_transforms.end(); ++it)
        if (StrUtil::EqualsNoCase(*it, transform)) {
            m_transforms.erase(it);
            return true;
        }
    return false;
}

void CProduct::DeleteTransform(const std::wstring& transform)
{
    if (RemoveTransform(transform) || !m_manager) return;
    std::wstring local = transform;
    PathUtil::ReplaceNoCase(local, m_manager->GetSourceRoot(), m_manager->GetLocalSetupPath());
    RemoveTransform(local);
}

void CProduct::InsertTransform(const std::wstring& transform, int position)
{
    if (position < 0 || size_t(position) >= m_transforms.size()) m_transforms.push_back(transform);
    else m_transforms.insert(m_transforms.begin() + position, transform);
}

std::wstring CProduct::GetLangPackPath(const std::wstring& language) const
{
    if (m_langPacks.empty()) return std::wstring();
    const CLangPack* first = m_langPacks.front();
    std::wstring path = StrUtil::ToLower(first->GetPath());
    StrUtil::ReplaceAll(path, first->IsDefault() ? m_language : first->GetLanguage(), language);
    return path;
}

std::wstring CProduct::GetLangPackPathRoot(const std::wstring& language, const std::wstring& path) const
{
    if (m_langPacks.empty()) return std::wstring();
    std::wstring folder = path;
    PathUtil::RemoveFileSpec(folder);
    folder = StrUtil::ToLower(folder);
    std::wstring own = m_langPacks.front()->GetPath();
    PathUtil::RemoveFileSpec(own);
    StrUtil::ReplaceAll(own, m_langPacks.front()->GetLanguage(), language);
    own = StrUtil::ToLower(own);
    if (!own.empty()) StrUtil::ReplaceAll(folder, own, L"");
    return folder;
}

std::wstring CProduct::GetLangPackTransformName() const
{
    std::wstring name = m_msiFileName;
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name = name.substr(0, dot);
    return name + L".mst";
}

std::wstring CProduct::GetSelectedMediaLanguage()
{
    const std::wstring selected = m_manager ? StrUtil::ToLower(m_manager->GetSelectedLanguage()) : std::wstring();
    if (selected.empty() || !m_config) return selected;
    const std::wstring available = StrUtil::ToLower(m_config->GetText(m_name, L"AVAILABLELANGUAGES"));
    if (!available.empty() && !ProductText::ListContainsLanguage(available, selected))
        return StrUtil::ToLower(m_config->GetText(m_name, L"DEFAULTMEDIALANGUAGE"));
    return selected;
}

namespace {
std::wstring guidOrEmpty(std::wstring value)
{
    StrUtil::TrimString(value, L" \t\r\n");
    value = StrUtil::ToUpper(value);
    return FileUtil::IsGuidString(value.c_str()) ? value : std::wstring();
}
}  // namespace

std::wstring CProduct::GetMUIDefaultLanguage()
{
    const int md = mode();
    std::wstring value;
    auto fail = [&](const wchar_t* message) {
        CLog::Instance().Write(std::wstring(L"GetMUIDefaultLanguage()"), GetDisplayName(), L"Error", message);
    };
    if (md != 2 && md != 3) {
        wchar_t buffer[1024];
        unsigned size = 1024;
        if (m_isLangPackProduct && m_parent) {
            if (m_parent->GetMsiProperty(L"MUIDEFAULTLANGUAGE", buffer, size)) value = buffer;
            else fail(L"GetParent()->GetMsiProperty failed.");
        } else if (HasLanguagePack()) {
            if (GetMsiProperty(L"MUIDEFAULTLANGUAGE", buffer, size)) value = buffer;
            else fail(L"GetMsiProperty failed");
        } else {
            fail(L"Product is not a language pack or language pack parent.");
        }
        return guidOrEmpty(value);
    }
    if (!(m_isLangPackProduct && m_parent) && !HasLanguagePack()) {
        fail(L"Product is not a language pack or language pack parent.");
        return std::wstring();
    }
    const std::wstring code = (m_isLangPackProduct && m_parent) ? m_parent->m_productCode
                              : HasLanguagePack()                ? m_productCode
                                                                 : std::wstring();
    return GetInstalledMUIDefaultLanguage(code);
}

std::wstring CProduct::GetInstalledMUIDefaultLanguage(const std::wstring& productCode)
{
    const int md = mode();
    if (md != 2 && md != 3) return std::wstring();
    if (!FileUtil::IsGuidString(productCode.c_str())) {
        CLog::Instance().Write(std::wstring(L"GetMUIDefaultLanguage()"), GetDisplayName(), L"Error",
                               L"Invalid ProductCode for Language Pack parent product.");
        return std::wstring();
    }
    QString value;
    MsiHandle session = 0;
    if (MsiSession::openProduct(qs(productCode), session) != 0) {
        CLog::Instance().Write(std::wstring(L"GetMUIDefaultLanguage()"), GetDisplayName(), L"Error", L"MsiOpenProduct failed.");
        return std::wstring();
    }
    if (MsiSession::getProperty(session, QStringLiteral("MUIDEFAULTLANGUAGE"), value) != 0) {
        CLog::Instance().Write(std::wstring(L"GetMUIDefaultLanguage()"), GetDisplayName(), L"Error", L"MsiGetProductProperty failed.");
        value.clear();
    }
    if (m_installAction == Setup::INSTALLSTATE_UNINSTALL) closeHandle(m_msiHandle);
    MsiSession::close(session);
    return guidOrEmpty(value.left(2047).toStdWString());
}

bool CProduct::GetMUIInstalledLanguagePacks(std::vector<std::wstring>& out, bool withAllied)
{
    const std::wstring code = (m_isLangPackProduct && m_parent) ? m_parent->m_productCode
                              : HasLanguagePack()                ? m_productCode
                                                                 : std::wstring();
    if (code.empty()) return false;
    MsiHandle session = 0;
    if (MsiSession::openProduct(qs(code), session) != 0) return false;
    QString component;
    const uint32_t read = MsiSession::getProperty(session, QStringLiteral("MUILPCODE"), component);
    MsiSession::close(session);
    if (m_installAction == Setup::INSTALLSTATE_UNINSTALL) closeHandle(m_msiHandle);
    component = component.left(2047);
    if (read != 0 || component.isEmpty()) return false;
    const std::wstring mui = GetMUIDefaultLanguage();
    std::vector<std::wstring> clients;
    InstallerCalls::ComponentClients(component.toStdWString(), clients);
    for (const std::wstring& client : clients) {
        // The product holding the component itself is not one of its packs.
        if (client == code || (!mui.empty() && client == mui)) continue;
        out.push_back(client);
        if (withAllied) GetAlliedProducts(out, client);
    }
    return !out.empty();
}

void CProduct::sharedComponentsOf(const std::wstring& productCode, std::vector<std::wstring>& out,
                                  std::set<std::wstring>& visited, int depth)
{
    if (depth > kMaxSharedComponentDepth) return;
    const std::wstring keyPath = (m_manager && m_manager->Is64BitOS())
                                     ? L"SOFTWARE\\Wow6432Node\\Melverin\\Installer\\SharedComponents"
                                     : L"SOFTWARE\\Melverin\\Installer\\SharedComponents";
    CRegistry key;
    if (!key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ)) return;
    std::vector<std::wstring> names;
    std::wstring name;
    while (key.EnumKey(name) == 0 && names.size() < 4096) names.push_back(name);
    for (const auto& component : names) {
        CRegistry sub;
        if (!sub.Open(HKEY_LOCAL_MACHINE, (keyPath + L"\\" + component).c_str(), KEY_READ)) continue;
        std::wstring value;
        uint32_t size = 0;
        if (!sub.QueryStringValue(productCode.c_str(), value, size)) continue;
        int count = 0;
        std::wstring vname, vdata;
        uint32_t type = 0;
        while (sub.EnumValue(vname, vdata, type) == 0 && count < 2) ++count;
        if (count >= 2) continue;
        // Each component is listed and walked once, whatever the relations say.
        if (!visited.insert(StrUtil::ToUpper(component)).second) continue;
        out.push_back(component);
        const std::wstring mui = GetInstalledMUIDefaultLanguage(component);
        if (!mui.empty()) out.push_back(mui);
        if (FileUtil::IsGuidString(component.c_str())) GetAlliedProducts(out, component);
        sharedComponentsOf(component, out, visited, depth + 1);
    }
}

bool CProduct::GetSharedComponents(std::vector<std::wstring>& out, const std::wstring& productCode)
{
    const std::wstring keyPath = (m_manager && m_manager->Is64BitOS())
                                     ? L"SOFTWARE\\Wow6432Node\\Melverin\\Installer\\SharedComponents"
                                     : L"SOFTWARE\\Melverin\\Installer\\SharedComponents";
    CRegistry key;
    if (!key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ)) return false;
    key.Close();
    std::set<std::wstring> visited{StrUtil::ToUpper(productCode)};
    sharedComponentsOf(productCode, out, visited, 0);
    return true;
}

bool CProduct::InitPatchState()
{
    m_msiPatchState = Setup::PATCHSTATE_NONE;
    m_patchState = Setup::PATCHSTATE_NONE;
    std::wstring state;
    if (m_msiHandle) state = GetDatabaseProperty(m_msiHandle, L"MLVN_PATCH_STATE");
    else if (m_isMsi && PathUtil::FileExists(GetExeFullPath())) state = GetPackageProperty(PackageReadPath(), L"MLVN_PATCH_STATE");
    if (state.empty()) return true;
    m_msiPatchState = Setup::tagPATCHSTATE(StrUtil::StrToInt(state));
    if (GetMsiPatchState() == Setup::PATCHSTATE_MERGED) {
        m_patches.clear();
        const std::wstring merged = m_msiHandle ? GetDatabaseProperty(m_msiHandle, L"MLVN_MERGED_PATCHES")
                                                : GetPackageProperty(PackageReadPath(), L"MLVN_MERGED_PATCHES");
        std::vector<std::wstring> parts;
        StrUtil::Split(merged, L":", parts, false, true);
        for (const auto& part : parts)
            m_patches.push_back(PathUtil::CombinePath(m_manager ? m_manager->GetDeploymentImageFolder() : L"", part));
    }
    for (const auto& patch : m_patches) m_patchStates[patch] = m_msiPatchState;
    return true;
}

Setup::tagPATCHSTATE CProduct::GetMsiPatchState()
{
    if (m_msiPatchState != Setup::PATCHSTATE_NONE && m_msiPatchState != 1) return m_msiPatchState;
    if (!m_manager || m_manager->HasNoDeploymentForPlatform(5)) return m_msiPatchState;
    const std::wstring image = m_manager->GetDeploymentImageFolder();
    if (image.empty() || m_packagePath.empty()) return m_msiPatchState;
    // The image's copy of the package records the state a deployment gave it.
    MsiHandle db = 0;
    if (MsiDatabase::open(qs(PathUtil::CombinePath(image, m_packagePath)), MsiDatabase::OpenMode::ReadOnly, db) != 0)
        return m_msiPatchState;
    std::wstring value;
    const bool read = GetDatabasePropertyValue(db, L"MLVN_PATCH_STATE", value);
    MsiRecord::closeHandle(db);
    // One character is read: a longer value does not fit and is no answer.
    if (read && value.size() == 1) m_msiPatchState = Setup::tagPATCHSTATE(StrUtil::StrToInt(value));
    return m_msiPatchState;
}

bool CProduct::IsPatchAppended() const { return m_msiPatchState == Setup::PATCHSTATE_LOCKED && !m_patches.empty(); }

bool CProduct::IsPatchMerged(const std::wstring& patch) const
{
    auto it = m_patchStates.find(patch);
    return it != m_patchStates.end() && it->second == Setup::PATCHSTATE_MERGED;
}

Setup::tagPATCHSTATE CProduct::GetPatchState()
{
    if (m_msiPatchState == Setup::PATCHSTATE_LOCKED || m_msiPatchState == Setup::PATCHSTATE_MERGED)
        m_patchState = m_msiPatchState;
    return m_patchState;
}

void CProduct::SetPatchState(Setup::tagPATCHSTATE state)
{
    if (m_patchState == Setup::PATCHSTATE_LOCKED || m_patchState == Setup::PATCHSTATE_MERGED) return;
    m_patchState = state;
}

bool CProduct::SetMsiPatchState()
{
    if (!m_manager) return false;
    const std::wstring package = PathUtil::CombinePath(m_manager->GetDeploymentImageFolder(), m_packagePath);
    QFile file(qs(package));
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    MsiHandle db = 0;
    if (MsiDatabase::open(qs(package), MsiDatabase::OpenMode::Transact, db) != 0) return false;
    bool ok = true;
    if (m_patchState == Setup::PATCHSTATE_MERGED) {
        std::wstring folder = m_packagePath;
        PathUtil::RemoveFileSpec(folder);
        std::wstring list;
        for (const auto& patch : m_patches) {
            if (!list.empty()) list += L":";
            list += (folder.empty() ? std::wstring() : folder + L"/") + PathUtil::FindFileName(patch);
        }
        ok = SetDatabaseProperty(db, L"MLVN_MERGED_PATCHES", list);
    }
    if (ok) ok = SetDatabaseProperty(db, L"MLVN_PATCH_STATE", std::to_wstring(int(m_patchState)));
    if (ok) ok = MsiDatabase::commit(db) == 0;
    MsiRecord::closeHandle(db);
    file.setPermissions(file.permissions() & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther));
    return ok;
}

bool CProduct::SetMUIInstalledLevelledAlert()
{
    if (m_langPackMode != LP_MUI || !m_manager) return false;
    const std::wstring selected = m_manager->GetSelectedLanguage();
    std::wstring link = m_muiLpLink;
    StrUtil::ReplaceAll(link, L"%selectedlang%", selected);
    StrUtil::ReplaceAll(link, L"%setupuilang%", m_manager->GetSetupUiLanguage());
    StrUtil::ReplaceAll(link, L"%lang%", m_language);
    CLangPack* pack = FindLangPack(selected);
    std::wstring text;
    if (!IsLanguageSupported() || !pack) {
        text = FormatResourceStringV(696, m_productName.c_str());
    } else if (pack->GetInstallState() != Setup::INSTALLSTATE_INSTALLED) {
        const std::wstring language = LocaleUtil::GetLanguageDisplayName(selected);
        text = FormatResourceStringV(695, GetDisplayName().c_str(), language.c_str());
        std::wstring folder = PathUtil::CombinePath(m_manager->GetSourceRoot(), pack->GetPath());
        PathUtil::RemoveFileSpec(folder);
        StrUtil::ReplaceAll(folder, L"\\", L"/");
        link = (folder.rfind(L"/", 0) == 0 ? L"file://" : L"file:///") + folder;
    }
    if (!text.empty()) {
        SetMessage(0x90, text, MsgUtil::LoadStringW(694));
        m_alertUrl = link;
    }
    return true;
}
