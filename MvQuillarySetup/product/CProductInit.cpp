// CProduct: initialisation from the setup-INI section and the package.
#include "product/CProduct.h"
#include "msidb/PackageCache.h"

#include "config/CIniReader.h"
#include "module/CModuleManager.h"
#include "msg/MsgUtil.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSummaryInfo.h"
#include "msidb/MsiDbUtil.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"
#include "util/LocaleUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

namespace {
QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// For these modes Initialize fills m_languages from the selected languages, and
// LoadPackageSettings leaves %lang% in the package path.
bool isLpKind(int mode) { return mode == 16 || mode == 32 || mode == 64 || mode == 128; }

// One pair of enclosing double quotes removed; false when a quote remains
// (a quote inside a transform path would end the TRANSFORMS value early).
bool cleanTransformItem(std::wstring& item)
{
    // The length test keeps a lone quote from counting as a pair; it stays in the item and is then
    // refused below. "a.mst" in quotes becomes a.mst.
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    return item.find(L'"') == std::wstring::npos;
}
}  // namespace

// With lang false, %lang% stays in the text so that a later step can fill in the language of one
// particular pack. Without a manager the text comes back unchanged.
std::wstring CProduct::replacePlaceholders(std::wstring text, bool lang) const
{
    if (!m_manager) return text;
    StrUtil::ReplaceAll(text, L"%platform%", m_manager->GetPlatformName());
    if (lang) StrUtil::ReplaceAll(text, L"%lang%", m_manager->GetLanguage());
    StrUtil::ReplaceAll(text, L"%setupuilang%", m_manager->GetSetupUiLanguage());
    StrUtil::ReplaceAll(text, L"%selectedlang%", m_manager->GetSelectedLanguage());
    return text;
}

// Fills the product from its INI section and package in numbered steps. m_initStep is set before
// each step, so after a false result it tells which one stopped. The order matters: the language
// mode decides how the package path is expanded, the path gives the package type, and the type
// decides which of the later steps apply.
bool CProduct::Initialize()
{
    m_initStep = 0;
    if (!m_config) return false;
    // A product the setup INI has no section for cannot be set up.
    if (!m_config->iniPath.empty() && !CIniReader::HasSection(m_config->iniPath, m_name)) {
        QYLOG(ERROR, QStringLiteral("CProduct::Initialize: the setup has no section for product %1").arg(qs(m_name)));
        return false;
    }
    const int md = mode();
    // Maintenance modes skip the language packs, the package properties and the media, and take
    // the product code from the command line.
    const bool maint = md == 2 || md == 3;
    const bool deploy = md >= 4 && md <= 6;

    m_initStep = 1;
    m_config->GetOsRequirement(m_name, m_osRequirement);

    m_initStep = 2;
    m_langPackMode = m_config->GetLpMode(m_name);
    if (isLpKind(m_langPackMode) && m_manager) m_languages = m_manager->GetSelectedLanguages();

    m_initStep = 3;
    {
        std::vector<std::wstring> sequence;
        m_config->GetUiSequence(L"SETUP", sequence);
        m_inUiSequence = false;
        for (const auto& item : sequence)
            if (StrUtil::EqualsNoCase(item, m_name)) m_inUiSequence = true;
        // m_hasOwnUi is worked out only for a product listed in the SETUP sequence; for others it
        // keeps the value it had.
        if (m_inUiSequence) {
            std::vector<std::wstring> own;
            m_config->GetUiSequence(m_name, own);
            m_hasOwnUi = !own.empty();
        }
    }

    m_initStep = 4;
    m_isSharedComponent = m_config->GetYesFlag(m_name, L"SHARED_COMPONENT");
    m_isHiddenComponent = m_config->GetYesFlag(m_name, L"HIDDEN_COMPONENT");
    m_isHidden = m_config->GetYesFlag(m_name, L"HIDDEN");
    // Has to come after step 3, which would otherwise set the flag again.
    if (m_isHiddenComponent && md == 1) m_hasOwnUi = false;

    m_initStep = 5;
    m_productName = m_config->GetProductName(m_name);
    // Takes the name from the INI. Step 22 may replace m_productName with the one in the package,
    // but does not write m_displayName.
    m_displayName = m_productName;

    m_initStep = 6;
    m_logPath = m_config->GetLog(m_name);

    m_initStep = 7;
    m_installAlways = m_config->GetYesFlag(m_name, L"INSTALL_ALWAYS");
    m_removePrevVersion = m_config->GetYesFlag(m_name, L"REMOVE_PREV_VERSION");
    m_minorUpgradePrevVersion = m_config->GetYesFlag(m_name, L"MINORUPGRADE_PREV_VERSION");
    m_ignoreFailure = m_config->GetYesFlag(m_name, L"IGNORE_FAILURE");
    m_rollbackable = m_config->GetNoFlag(m_name, L"ROLLBACKABLE");

    m_initStep = 8;
    // The detour through uint32_t keeps a large cost positive: a 32-bit value that reads as
    // -2147483648 becomes 2147483648 instead of a negative size.
    m_fixedDiskCost = int64_t(uint32_t(m_config->GetDiskCost(m_name)));

    m_initStep = 9;
    m_allowAddRemove = m_config->GetNoFlag(m_name, L"ALLOW_ADD_REMOVE");
    m_useExternalUi = m_config->GetNoFlag(m_name, L"USE_EXTERNAL_UI");
    m_compressed = m_config->GetNoFlag(m_name, L"COMPRESSED");
    m_adminInstall = m_config->GetNoFlag(m_name, L"ADMIN_INSTALL");

    m_initStep = 10;
    m_eulaIndex = m_config->GetEulaIndex(m_name);
    m_eulaPath = m_config->GetEulaPath(m_name);
    // An empty path is left empty, as joining it would turn the folder itself into the licence
    // path.
    if (m_manager && m_manager->IsWebInstall() && !m_eulaPath.empty())
        m_eulaPath = PathUtil::CombinePath(m_manager->GetWebInstallFolder(), m_eulaPath);
    m_eulaState = m_config->GetYesFlag(m_name, L"EULA_STATE");

    m_initStep = 11;
    if (!maint && HasLanguagePack() && !CreateLangPackList()) return false;

    m_initStep = 12;
    // Must precede step 14, which reads the code from the package only if the command line gave
    // none.
    if (maint && m_manager) m_productCode = m_manager->GetCommandLineProductCode();

    m_initStep = 13;
    // Needs m_langPackMode from step 2 and supplies m_packagePath, from which step 14 takes the
    // extension.
    LoadPackageSettings();

    m_initStep = 14;
    const std::wstring ext = PathUtil::FindExtension(m_packagePath);
    // The extension alone decides the type, in upper or lower case. A package that is neither .msi
    // nor .msp is handled through its command-line parameters in step 23.
    m_isMsi = StrUtil::EqualsNoCase(ext, L".msi");
    m_isMsp = StrUtil::EqualsNoCase(ext, L".msp");
    // A maintenance or removal command line without a product code: the
    // product is the one the package on the media names.
    if (maint && m_isMsi && m_productCode.empty()) ReadMediaProductCode();

    m_initStep = 15;
    if (m_isMsi) {
        // Sets m_is64BitPackage, which step 22 needs before it decides whether to open the
        // package.
        DetectPackagePlatform();
        m_msiFileName = PathUtil::FindFileName(m_packagePath);
    }

    m_initStep = 16;
    m_launchShortcut = m_config->GetText(m_name, L"LAUNCH_SHORTCUT");

    m_initStep = 17;
    m_documentLink = m_config->GetText(m_name, L"DOCUMENT_LINK");
    m_supportLink = m_config->GetText(m_name, L"SUPPORT_LINK");
    m_systemRequireLink = m_config->GetText(m_name, L"SYSTEMREQUIRE_LINK");
    m_documentFallbackLink = m_config->GetText(m_name, L"DOCUMENT_FALLBACK_LINK");
    m_supportFallbackLink = m_config->GetText(m_name, L"SUPPORT_FALLBACK_LINK");
    m_systemRequireFallbackLink = m_config->GetText(m_name, L"SYSTEMREQUIRE_FALLBACK_LINK");

    m_initStep = 18;
    if (m_langPackMode == LP_MUI) m_muiLpLink = m_config->GetText(m_name, L"MUILPLINK");

    m_initStep = 19;
    m_muiInstalled = false;
    m_infotainmentPath = m_config->GetText(m_name, L"UI_INFOTAINMENT_PATH");
    m_infotainmentInterval = StrUtil::StrToInt(m_config->GetText(m_name, L"UI_INFOTAINMENT_ELAPSE"));

    m_initStep = 20;
    if (m_isMsi) {
        m_configTransform = m_config->GetText(m_name, L"CONFIG_TRANSFORM");
        // A transform named in the INI wins. The path in the deployment image folder is built only
        // when there is none and the deployment has a name.
        if (m_configTransform.empty() && m_manager && !m_manager->GetDeploymentName().empty())
            m_configTransform = PathUtil::CombinePath(m_manager->GetDeploymentImageFolder(),
                                                      GetConfigTransformName(m_manager->GetDeploymentName()));
        m_config->GetTransforms(m_name, L"EMBEDDED_TRANSFORMS", m_embeddedTransforms);
        for (auto& t : m_embeddedTransforms)
            if (m_manager && t.find(L"%setupuilang%") != std::wstring::npos)
                StrUtil::ReplaceAll(t, L"%setupuilang%", m_manager->GetSetupUiLanguage());
        m_config->GetTransforms(m_name, L"STOCK_TRANSFORMS", m_stockTransforms);
        m_config->GetTransforms(m_name, L"TRANSFORMS", m_transforms);
        m_config->GetPatches(m_name, m_patches);
        // The items are cleaned in place, so the members hold unquoted paths afterwards. The first
        // item with a quote left over fails the whole initialisation.
        for (auto* list : {&m_embeddedTransforms, &m_stockTransforms, &m_transforms})
            for (auto& t : *list)
                if (!cleanTransformItem(t)) {
                    QYLOG(ERROR, QStringLiteral("CProduct::Initialize: a transform of %1 has an unbalanced quote: %2")
                                     .arg(qs(m_name), qs(t)));
                    return false;
                }
        if (!maint && HasLanguagePack()) OnLanguageChanged();
    }

    m_initStep = 21;
    GetDescription();

    m_initStep = 22;
    if (!maint && m_isMsi && IsLanguageSupported() && !m_msiHandle) {
        // An x86 setup cannot install a 64-bit package.
        const int target = m_manager ? (md == 1 || md == 7 ? m_manager->GetSystemPlatform()
                                                            : m_manager->GetDeploymentPlatform())
                                     : 2;
        const bool platformOk = !(m_is64BitPackage && target == 2);
        // A platform mismatch is not an error: the package is skipped and initialisation goes on,
        // with the product name from the INI still in place.
        if (platformOk) {
            // A product in the UI sequence is read through m_msiHandle, which stays open after the
            // read. For others, ReadPackageProperties opens the package, reads three properties
            // and closes it again.
            if (m_inUiSequence) {
                if (!OpenTempPackage()) return false;
                ReadOpenPackageProperties();
            } else if (!ReadPackageProperties()) {
                return false;
            }
        }
    }

    m_initStep = 23;
    if (m_isMsi) {
        const std::wstring full = PackageReadPath();
        m_usesGlobalInstallPath = HasGlobalInstallDir(full);
        m_usesGlobalContentPath = HasGlobalContentPath(full);
    } else if (!m_isMsp) {
        // Without an installer database to look into, the paths come from tags in m_exeParams, so
        // step 13 must have filled that first.
        m_usesGlobalInstallPath = ReadInstallDirTag();
        m_usesGlobalContentPath = ReadContentPathTag();
    }

    m_initStep = 24;
    m_config->GetList(m_name, L"BLOCKING_PRODUCTS", m_blockingProducts);
    if (md == 1 || md == 7 || md == 3) m_config->GetList(m_name, L"REMOVE_PRODUCTS", m_removeProducts);

    m_initStep = 25;
    // A callback that is configured but cannot be resolved ends the initialisation, while one that
    // is not configured is simply left out.
    if (!LoadCallbacks()) return false;

    m_initStep = 26;
    if (!InitPatchState()) return false;

    m_initStep = 27;
    LoadIgnoredErrors();

    m_initStep = 28;
    if (!maint) LoadMedia();

    m_initStep = 29;
    if (deploy) {
        m_config->GetExtraFiles(m_name, m_extraFiles);
        if (!m_config->GetNoFlag(m_name, L"DEPLOYMENT_COMPATIBILITY"))
            SetMessage(0x1001, MsgUtil::LoadStringW(144), std::wstring());
    }

    m_initStep = 30;
    if (md == 1 || md == 4 || md == 6) {
        m_config->GetList(m_name, L"SHAREDPROPERTIES_AVAILABLE", m_sharedPropertiesAvailable);
        std::vector<std::wstring> required;
        m_config->GetList(m_name, L"SHAREDPROPERTIES_REQUIRED", required);
        // Each required name is entered with an empty value; a name listed twice ends up as one
        // entry.
        for (const auto& n : required) m_requiredSharedProperties[n] = std::wstring();
        m_config->GetList(m_name, L"UI_PROPERTY", m_uiProperties);
    }

    m_initStep = 31;
    // Comes after step 13 because the URL depends on m_exeLangs. A section without a URL is no
    // failure: DownloadProduct then looks for the package in the web install folder.
    ResolveDownloadUrl();
    ResolveDownloadSizes();
    return true;
}

bool CProduct::LoadPackageSettings()
{
    if (!m_config) return true;
    const std::wstring path64 = m_config->GetText(m_name, L"EXE64_PATH");
    // The 64-bit path is used only on platform 3 and only if it is given; otherwise EXE_PATH
    // applies, so a product with a single package needs just that key.
    m_packagePath = (m_manager && m_manager->GetPlatform() == 3 && !path64.empty()) ? path64
                                                                                     : m_config->GetText(m_name, L"EXE_PATH");
    // For language pack modes %lang% is kept, because one path pattern serves several languages.
    m_packagePath = replacePlaceholders(m_packagePath, !isLpKind(m_langPackMode));
    m_backgroundImagePath = m_config->GetBackgroundImage(m_name);
    // A product without its own background image takes the one of the SETUP section.
    if (m_backgroundImagePath.empty()) m_backgroundImagePath = m_config->GetBackgroundImage(L"SETUP");
    if (m_manager) StrUtil::ReplaceAll(m_backgroundImagePath, L"%platform%", m_manager->GetPlatformName());
    m_exeParams = m_config->GetText(m_name, L"EXE_PARAM");
    m_exeLangs = m_config->GetText(m_name, L"EXE_LANGS");
    m_ignoreLangs = m_config->GetText(m_name, L"IGNORE_LANGS");
    m_removePath = m_config->GetRemovePath(m_name);
    const std::wstring extra = m_manager ? m_manager->GetCommandLineProperty(m_name) : std::wstring();
    // Command-line text goes after the INI parameters with one space between: /q and A=1 give /q
    // A=1. Step 23 searches the joined text, so a path tag may come from either source.
    if (!extra.empty()) m_exeParams += (m_exeParams.empty() ? L"" : L" ") + extra;
    return true;
}

// Finds out from the package's summary information whether it is 64-bit. If the package is not
// found or cannot be read, m_is64BitPackage keeps its value and no error is raised.
void CProduct::DetectPackagePlatform()
{
    const int md = mode();
    if (md == 2 || md == 3 || !m_isMsi) return;
    std::wstring path = GetExeFullPath();
    if (!PathUtil::FileExists(path)) {
        // Only this language mode gets a second attempt, with the product's language and the
        // selected language filled into the path pattern. In other modes an absent file ends the
        // detection.
        if (m_langPackMode != LP_MLD_ADR || !m_manager) return;
        std::wstring p = m_packagePath;
        StrUtil::ReplaceAll(p, L"%lang%", m_language);
        StrUtil::ReplaceAll(p, L"%selectedlang%", m_manager->GetSelectedLanguage());
        path = PathUtil::CombinePath(m_manager->GetSourceRoot(), p);
        if (!PathUtil::FileExists(path)) return;
    }
    MsiHandle db = 0;
    // PackageReadPath belongs to the regular path, so the file found by the second attempt is
    // opened by its own path.
    if (PackageCache::openReadOnly(path == GetExeFullPath() ? PackageReadPath() : path, db) != 0) return;
    MsiHandle summary = 0;
    if (MsiSummaryInfo::open(db, QString(), summary) == 0) {
        QString tmpl;
        if (MsiSummaryInfo::getString(summary, MsiSummaryInfo::Template, tmpl) == 0) {
            tmpl = tmpl.left(1023);
            // The template starts with the platform, followed by the languages: x64;1033 counts as
            // 64-bit, while Intel;1033 does not, as it lacks the 64 of Intel64.
            m_is64BitPackage = tmpl.contains(QLatin1String("x64"), Qt::CaseInsensitive)
                               || tmpl.contains(QLatin1String("AMD64"), Qt::CaseInsensitive)
                               || tmpl.contains(QLatin1String("Intel64"), Qt::CaseInsensitive);
        }
        MsiRecord::closeHandle(summary);
    }
    MsiRecord::closeHandle(db);
}

// Replaces the product name from the INI with the one in the package and fills in code and
// version. If the package cannot be opened, the error is reported with the full package path and
// Initialize fails.
bool CProduct::ReadPackageProperties()
{
    const std::wstring path = GetExeFullPath();
    // Read through the held file where it is one (the later reads of the
    // package then find it read already).
    MsiHandle db = 0;
    const uint32_t rc = PackageCache::openReadOnly(PackageReadPath(), db);
    if (rc != 0) {
        MsgUtil::ThrowSystemMessage(rc, path, 16);
        return false;
    }
    m_productName = GetDatabaseProperty(db, L"ProductName");
    m_productCode = GetDatabaseProperty(db, L"ProductCode");
    m_productVersion = GetDatabaseProperty(db, L"ProductVersion");
    MsiRecord::closeHandle(db);
    return true;
}

// A failure is only logged: the product code stays empty and Initialize continues.
void CProduct::ReadMediaProductCode()
{
    const std::wstring path = GetExeFullPath();
    MsiHandle db = 0;
    // The empty path is tested first, so no open is attempted without a package.
    if (path.empty() || PackageCache::openReadOnly(PackageReadPath(), db) != 0) {
        QYLOG(ERROR, QStringLiteral("CProduct::Initialize: the product code of %1 cannot be read from %2")
                         .arg(qs(m_name), qs(path)));
        return;
    }
    m_productCode = GetDatabaseProperty(db, L"ProductCode");
    MsiRecord::closeHandle(db);
    QYLOG(INFO, QStringLiteral("CProduct::Initialize: %1 is the product %2 of its package").arg(qs(m_name), qs(m_productCode)));
}

// Reads from the handle that OpenTempPackage left in m_msiHandle and does not close it. Unlike
// ReadPackageProperties it also collects the names in MLVN_GLOBAL_PROP_LIST.
bool CProduct::ReadOpenPackageProperties()
{
    m_productName = GetDatabaseProperty(m_msiHandle, L"ProductName");
    m_productCode = GetDatabaseProperty(m_msiHandle, L"ProductCode");
    m_productVersion = GetDatabaseProperty(m_msiHandle, L"ProductVersion");
    const std::wstring list = GetDatabaseProperty(m_msiHandle, L"MLVN_GLOBAL_PROP_LIST");
    for (const auto& item : ProductText::SplitList(list)) m_globalPropertyNames.insert(item);
    return true;
}

bool CProduct::ReadInstallDirTag()
{
    // Cleared first, so that a path from an earlier read does not survive when the tag is absent.
    // The result becomes m_usesGlobalInstallPath.
    m_installPath.clear();
    return ProductText::ReadTagValue(m_exeParams, L"<INSTALLDIR:", m_installPath);
}

bool CProduct::ReadContentPathTag()
{
    m_contentPath.clear();
    return ProductText::ReadTagValue(m_exeParams, L"<CONTENTPATH:", m_contentPath);
}

// Resolves up to three optional callbacks from modules named in the INI. Each needs both a
// function and a source; with either one empty it is skipped and the result stays true. A complete
// pair that does not resolve returns false at once, so the callbacks after it are not loaded.
bool CProduct::LoadCallbacks()
{
    if (!m_config) return true;
    CModuleManager& modules = CModuleManager::Instance();
    const std::wstring vcFunc = m_config->GetText(m_name, L"VC_FUNC");
    const std::wstring vcSource = m_config->GetSourcePath(m_name, L"VC_SOURCE_II");
    if (!vcFunc.empty() && !vcSource.empty()) {
        // The cast cannot check the signature, so the exported function must match
        // VersionCheckCallback exactly; the same holds for the two other callback types.
        m_versionCheckCallback = reinterpret_cast<VersionCheckCallback>(modules.GetProcAddress(vcSource, vcFunc));
        if (!m_versionCheckCallback) return false;
        m_versionCheckParam = replacePlaceholders(m_config->GetText(m_name, L"VC_PARAM"), true);
        // %msp% is not known to replacePlaceholders and is filled in separately with the full path
        // of the package under the source root.
        if (m_manager)
            StrUtil::ReplaceAll(m_versionCheckParam, L"%msp%",
                                PathUtil::CombinePath(m_manager->GetSourceRoot(), GetExePath()));
        m_versionCheckDescription = m_config->GetText(m_name, L"VC_DESCRIPTION");
    }
    const std::wstring finFunc = m_config->GetText(m_name, L"INSTALL_FINALIZE");
    const std::wstring finSource = m_config->GetSourcePath(m_name, L"INSTALL_FINALIZE_SOURCE_II");
    if (!finFunc.empty() && !finSource.empty()) {
        m_finalizeCallback = reinterpret_cast<FinalizeCallback>(modules.GetProcAddress(finSource, finFunc));
        if (!m_finalizeCallback) return false;
    }
    const std::wstring dcFunc = m_config->GetText(m_name, L"DISKCOST_FUNC");
    if (dcFunc.empty()) return true;
    const std::wstring dcSource = m_config->GetSourcePath(m_name, L"DISKCOST_SOURCE_II");
    if (!dcSource.empty()) {
        m_diskCostCallback = reinterpret_cast<DiskCostCallback>(modules.GetProcAddress(dcSource, dcFunc));
        return m_diskCostCallback != nullptr;
    }
    return true;
}

void CProduct::LoadIgnoredErrors()
{
    // 1641 and 3010 are the Windows Installer codes for success with a restart started or
    // required. They are added before the configuration is tested, so they are accepted even
    // without one.
    m_acceptedResults.insert(1641);
    m_acceptedResults.insert(3010);
    if (!m_config) return;
    // Codes from the INI extend the two above and cannot remove them.
    for (const auto& item : ProductText::SplitList(m_config->GetText(m_name, L"IGNORE_ERROR")))
        m_acceptedResults.insert(StrUtil::StrToInt(item));
}

// The order is the priority, since both callers stop at the first section that answers. For a
// product core in mode LP_MLD_ADR with language de-de, its own section comes first, then
// core_de-de, then core_ with the locale number.
std::vector<std::wstring> CProduct::downloadSections() const
{
    // The section of the product, then its fallbacks.
    std::vector<std::wstring> out{GetDownloadSection()};
    // A language pack falls back to a section named after its parent and the parent's language,
    // not after itself.
    if (m_isLangPackProduct && m_parent && m_parent->m_langPackMode != LP_NONE) {
        out.push_back(m_parent->m_name + L"_" + m_parent->m_language);
    } else if (m_langPackMode == LP_MLD_ADR) {
        std::wstring lang = m_language;
        // Without a language of its own, the product uses the first selected one to build the
        // section names.
        if (lang.empty() && !m_languages.empty()) lang = m_languages.front();
        out.push_back(m_name + L"_" + lang);
        out.push_back(m_name + L"_" + LocaleUtil::LcidToString(LocaleUtil::LocaleNameToLcid(lang)));
    }
    return out;
}

bool CProduct::ResolveDownloadUrl()
{
    if (!m_manager || !m_manager->IsWebInstall() || !m_config) return true;
    // Cleared only in a web install, so other kinds of setup leave the member untouched. If no
    // section has a URL, it stays empty.
    m_downloadUrl.clear();
    std::vector<std::wstring> urls;
    for (const auto& section : downloadSections()) {
        urls.clear();
        if (m_config->GetUrls(section, urls) && !urls.empty()) break;
    }
    if (urls.empty()) return true;
    // The second URL is taken only on platform 3 and only from a list of exactly two. With one URL
    // or three, the first is used on every platform.
    m_downloadUrl = (m_manager->GetPlatform() == 3 && urls.size() == 2) ? urls[1] : urls[0];
    if (!m_downloadUrl.empty()) {
        StrUtil::ReplaceAll(m_downloadUrl, L"%platform%", m_manager->GetPlatformName());
        StrUtil::ReplaceAll(m_downloadUrl, L"%setupuilang%", m_manager->GetSetupUiLanguage());
        StrUtil::ReplaceAll(m_downloadUrl, L"%selectedlang%", m_manager->GetSelectedLanguage());
        // %lang% is replaced only if EXE_LANGS was given; otherwise it stays in the URL.
        if (!m_exeLangs.empty()) StrUtil::ReplaceAll(m_downloadUrl, L"%lang%", m_manager->GetLanguage());
    }
    return true;
}

// The result tells the caller whether to stop searching, not whether the sizes were usable. The
// caller must have tested m_manager and m_config, as both are used here without a check.
bool CProduct::resolveSizesFrom(const std::wstring& section)
{
    const std::wstring u = m_config->GetText(section, L"DOWNLOAD_UNCOMPSIZE");
    if (u.empty()) return false;  // not found here: try the next section
    std::vector<uint64_t> uncompressed, compressed;
    const bool uOk = ProductText::ParseSizeList(u, uncompressed);
    const bool cOk = ProductText::ParseSizeList(m_config->GetText(section, L"DOWNLOAD_COMPSIZE"), compressed);
    // One index serves both lists, so they have to match. On platform 3 with uncompressed sizes
    // 500 and 900 but only one compressed size, the index is 1, the compressed list is too short,
    // and the entry is refused.
    const size_t at = (m_manager->GetPlatform() == 3 && uncompressed.size() == 2) ? 1 : 0;
    // The upper limit is there because the members are signed: a value above INT64_MAX would turn
    // negative in the cast. Both sizes are checked before either is stored, so a refused entry
    // does not leave a mixed pair.
    if (!uOk || !cOk || uncompressed.size() <= at || compressed.size() <= at || uncompressed[at] > uint64_t(INT64_MAX)
        || compressed[at] > uint64_t(INT64_MAX)) {
        QYLOG(ERROR, QStringLiteral("CProduct::ResolveDownloadSizes: malformed download sizes in section %1")
                         .arg(qs(section)));
        return true;  // found but refused: the sizes stay as they were
    }
    m_downloadUncompSize = int64_t(uncompressed[at]);
    m_downloadCompSize = int64_t(compressed[at]);
    return true;
}

bool CProduct::ResolveDownloadSizes()
{
    if (!m_manager || !m_manager->IsWebInstall() || !m_config) return true;
    // Searches separately from ResolveDownloadUrl, so the URL and the sizes may come from
    // different sections. If no section names a size, the members keep their values and the setup
    // continues.
    for (const auto& section : downloadSections())
        if (resolveSizesFrom(section)) break;
    return true;
}
