/*
 * Resolves the package behind one language of a product and derives from it the pack's names,
 * product code, install state and action. The constructor only stores its arguments; Initialize
 * does the work, first building the path from the configuration and then probing the file as a
 * program or an installer database. IsReal and SetInstallAction work on what it left behind. The
 * product and the manager are borrowed pointers, and a null manager is tolerated throughout.
 */
#include "product/CLangPack.h"
#include "msidb/PackageCache.h"

#include "config/CConfigReader.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiRecord.h"
#include "msidb/MsiDbUtil.h"
#include "product/CProduct.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"
#include "util/FileUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

CLangPack::CLangPack(ISetupManager* manager, CProduct* product, const std::wstring& language, bool explicitPath)
    : m_language(language), m_explicitPath(explicitPath), m_product(product), m_manager(manager)
{
}

void CLangPack::CopyFrom(const CLangPack& other)
{
    // Language, path mode, the unavailable and default flags, and the product and manager pointers
    // are left alone, so the target keeps its own identity.
    m_productCode = other.m_productCode;
    m_productName = other.m_productName;
    m_displayName = other.m_displayName;
    m_path = other.m_path;
    m_properties = other.m_properties;
    m_launchShortcut = other.m_launchShortcut;
    m_installState = other.m_installState;
    m_installAction = other.m_installAction;
}

bool CLangPack::Initialize(CConfigReader* config, const std::wstring& path)
{
    if (!config || !m_product) return false;
    const std::wstring productSection = m_product->GetName();
    const std::wstring section =
        m_product->m_langPackMode == CProduct::LP_MLD_ADR ? productSection : productSection + L"_LANGPACK";
    if (m_explicitPath) {
        m_path = path;
    } else {
        // Whole-language match: "en" is not available because "en-US" is.
        const std::wstring available = config->GetText(productSection, L"AVAILABLELANGUAGES");
        // The pack is marked unavailable only if the product has a language of its own, because
        // that language then replaces the pack's in %lang% below.
        if (!ProductText::ListContainsLanguage(available, m_language) && !m_product->GetLanguage().empty())
            m_unavailable = true;
        const std::wstring path64 = config->GetText(section, L"EXE64_PATH");
        // Platform 3 prefers EXE64_PATH, but an empty entry falls back to EXE_PATH.
        m_path = (m_manager && m_manager->GetPlatform() == 3 && !path64.empty()) ? path64
                                                                                : config->GetText(section, L"EXE_PATH");
        const std::wstring lang = m_unavailable ? m_product->GetLanguage() : m_language;
        if (m_manager) StrUtil::ReplaceAll(m_path, L"%platform%", m_manager->GetPlatformName());
        StrUtil::ReplaceAll(m_path, L"%lang%", lang);
        if (m_manager && m_path.find(L"%selectedlang%") != std::wstring::npos)
            StrUtil::ReplaceAll(m_path, L"%selectedlang%", m_manager->GetSelectedLanguage());
    }
    m_launchShortcut = config->GetText(section, L"LAUNCH_SHORTCUT");
    m_properties = config->GetText(section, L"EXE_PARAM");
    StrUtil::ReplaceAll(m_properties, L"%lang%", m_unavailable ? m_product->GetLanguage() : m_language);

    // m_path itself stays relative; only this local copy is joined to the source root for the file
    // checks.
    const std::wstring file = (m_explicitPath || !PathUtil::IsRelative(m_path) || !m_manager)
                                  ? m_path
                                  : PathUtil::CombinePath(m_manager->GetSourceRoot(), m_path);
    // A program has no database to query, so its names come from the product and its product code
    // is not set here.
    if (!m_path.empty() && FileUtil::IsExeFile(file)) {
        m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
        m_installAction = Setup::INSTALLSTATE_INSTALL;
        m_productName = m_product->GetProductName();
        m_displayName = m_product->GetDisplayName();
    } else {
        MsiHandle db = 0;
        // The order matters: the database is opened only for a non-empty path to an existing file,
        // and this failure return leaves db unclosed because nothing was opened.
        if (m_path.empty() || !PathUtil::FileExists(file)
            || PackageCache::openReadOnly(file, db) != 0) {
            m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
            m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
            return false;
        }
        m_displayName = config->GetProductName(section);
        m_productName = GetDatabaseProperty(db, L"ProductName");
        m_productCode = GetDatabaseProperty(db, L"ProductCode");
        const int mode = m_manager ? m_manager->GetSetupMode() : 1;
        // The product store is asked only in setup modes 1 and 7, and only its answer 5 counts as
        // installed; otherwise the state stays as it was.
        if ((mode == 1 || mode == 7) && !m_productCode.empty()
            && MsiProductStore::queryProductState(QString::fromStdWString(m_productCode)) == 5)
            m_installState = Setup::INSTALLSTATE_INSTALLED;
        MsiRecord::closeHandle(db);
    }
    // A pack with an explicit path is selected for installation straight away unless its product
    // is already present.
    if (m_explicitPath && m_installState != Setup::INSTALLSTATE_INSTALLED) m_installAction = Setup::INSTALLSTATE_INSTALL;
    return true;
}

bool CLangPack::IsReal() const
{
    if (m_unavailable || m_path.empty()) return false;
    if (m_explicitPath || !m_manager) return PathUtil::FileExists(m_path);
    return PathUtil::FileExists(PathUtil::CombinePath(m_manager->GetSourceRoot(), m_path));
}

Setup::tagINSTALLSTATE CLangPack::SetInstallAction(Setup::tagINSTALLSTATE action)
{
    // Any other action is ignored, so callers must read the return value to learn whether theirs
    // was taken.
    if (action == Setup::INSTALLSTATE_INSTALL || action == Setup::INSTALLSTATE_NOT_INSTALL) m_installAction = action;
    return m_installAction;
}
