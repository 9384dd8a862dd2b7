// CProduct: package and image paths, descriptive properties, disk cost and
// custom shortcuts.
#include "product/CProduct.h"
#include "msidb/PackageCache.h"
#include "install/MediaPackage.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "web/WebPaths.h"

#include "config/CIniReader.h"
#include "msi/CFeatureManager.h"
#include "msi/MsiInstanceUtil.h"
#include "msi/MsiProductStore.h"
#include "msidb/MsiDbUtil.h"
#include "msidb/MsiRowView.h"
#include "msidb/ShortcutData.h"
#include "product/CLangPack.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"
#include "product/PropertyMap.h"
#include "msi/MsiDatabase.h"
#include "registry/CRegistry.h"
#include "util/FileUtil.h"
#include "util/LocaleUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {
QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// Copies value into buffer of size characters (with its NUL); false with
// size set to the needed length when it does not fit.
bool copyOut(const std::wstring& value, wchar_t* buffer, unsigned& size)
{
    // A null buffer is a plain size query. The size has two meanings: after a failure it counts
    // the NUL, after a success it does not. For "abc" a refused call sets 4 and a successful one
    // sets 3.
    if (!buffer || size < value.size() + 1) {
        size = unsigned(value.size() + 1);
        return false;
    }
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = L'\0';
    size = unsigned(value.size());
    return true;
}
}  // namespace

// Picks what %lang% stands for. The first language of the product wins unless its pack is marked
// unavailable, or unless m_useDefaultLanguage is set and AVAILABLELANGUAGES does not list it; then
// m_language is used. The front() call needs a non-empty m_languages, which GetExePath checks
// before calling.
std::wstring CProduct::LanguagePlaceholderValue()
{
    const std::wstring& first = m_languages.front();
    CLangPack* pack = FindLangPack(first);
    if (pack && pack->IsUnavailable()) return m_language;
    if (!m_useDefaultLanguage) return first;
    // Without a config the list is empty, so the choice rests on how ListContainsLanguage treats
    // an empty list.
    const std::wstring available =
        m_config ? StrUtil::ToLower(m_config->GetText(m_name, L"AVAILABLELANGUAGES")) : std::wstring();
    return ProductText::ListContainsLanguage(available, first) ? first : m_language;
}

std::wstring CProduct::GetExePath()
{
    // The path of a local package is returned as stored, so no placeholder in it is replaced.
    if (m_localPackage) return m_packagePath;
    std::wstring path = m_packagePath;
    if (!m_languages.empty() && path.find(L"%lang%") != std::wstring::npos)
        StrUtil::ReplaceAll(path, L"%lang%", LanguagePlaceholderValue());
    if (m_manager) {
        StrUtil::ReplaceAll(path, L"%selectedlang%", m_manager->GetSelectedLanguage());
        StrUtil::ReplaceAll(path, L"%lcid%",
                            LocaleUtil::LcidToString(LocaleUtil::LocaleNameToLcid(m_manager->GetSelectedLanguage())));
    }
    return path;
}

// Joins a relative package path to the manager's source root. Local packages, absolute paths and
// empty paths pass through unchanged, and without a manager a relative path stays relative.
std::wstring CProduct::GetExeFullPath()
{
    if (m_localPackage) return m_packagePath;
    const std::wstring path = GetExePath();
    if (path.empty() || !PathUtil::IsRelative(path) || !m_manager) return path;
    return PathUtil::CombinePath(m_manager->GetSourceRoot(), path);
}

// Refreshes the path inside an <INSTALLDIR:...> tag but keeps the tag itself: with m_installPath
// D:\New, <INSTALLDIR:C:\Old> becomes <INSTALLDIR:D:\New>. ExpandExeParams, in contrast, replaces
// the whole tag with the bare path. Parameters of MSI and MSP packages are returned untouched.
std::wstring CProduct::GetExeParams() const
{
    if (m_isMsi || m_isMsp) return m_exeParams;
    std::wstring value;
    if (!ProductText::ReadTagValue(m_exeParams, L"<INSTALLDIR:", value)) return m_exeParams;
    const std::wstring tag = L"<INSTALLDIR:" + value + L">";
    std::wstring out = m_exeParams;
    StrUtil::ReplaceAll(out, tag, L"<INSTALLDIR:" + m_installPath + L">");
    return out;
}

std::wstring CProduct::GetBkImagePath()
{
    std::wstring path = m_backgroundImagePath;
    if (!m_languages.empty()) {
        CLangPack* pack = FindLangPack(m_languages.front());
        // With languages set but no matching pack, the stored path is returned here, before either
        // placeholder is replaced.
        if (!pack) return path;
        StrUtil::ReplaceAll(path, L"%lang%", pack->IsUnavailable() ? m_language : m_languages.front());
    }
    if (m_manager) StrUtil::ReplaceAll(path, L"%selectedlang%", m_manager->GetSelectedLanguage());
    return path;
}

// Runs two passes, so a pack registered under the language name itself wins over one registered
// under the matching LCID string. Both comparisons ignore case. The result is null when neither
// form matches, and callers must check for that.
CLangPack* CProduct::FindLangPack(const std::wstring& language) const
{
    for (CLangPack* p : m_langPacks)
        if (StrUtil::EqualsNoCase(p->GetLanguage(), language)) return p;
    const std::wstring lcid = LocaleUtil::LcidToString(LocaleUtil::LocaleNameToLcid(language));
    for (CLangPack* p : m_langPacks)
        if (StrUtil::EqualsNoCase(p->GetLanguage(), lcid)) return p;
    return nullptr;
}

// In modes 2 and 3 the location comes from the installed product's InstallLocation, and an empty
// value still counts as a result. Otherwise it comes from the feature manager for products with
// their own UI, or from m_installPath, and there an empty path is a failure that leaves size
// unchanged.
bool CProduct::GetInstallPath(wchar_t* buffer, unsigned& size) const
{
    const int md = mode();
    if (md == 2 || md == 3) {
        QString value;
        if (MsiProductStore::getProductInfo(qs(m_productCode), QStringLiteral("InstallLocation"), value) != 0) return false;
        return copyOut(value.toStdWString(), buffer, size);
    }
    std::wstring path;
    if (m_hasOwnUi) {
        if (!m_featureManager) return false;
        path = m_featureManager->GetInstallPath();
    } else {
        path = m_installPath;
    }
    if (path.empty()) return false;
    return copyOut(path, buffer, size);
}

bool CProduct::GetContentPath(wchar_t* buffer, unsigned& size) const
{
    const int md = mode();
    if (md == 2 || md == 3) {
        QString value;
        if (MsiProductStore::getProductInfo(qs(m_productCode), QStringLiteral("InstallLocation"), value) != 0) return false;
        return copyOut(value.toStdWString(), buffer, size);
    }
    std::wstring path = m_contentPath;
    // A product with its own UI has no content path to report until its feature manager exists,
    // even if m_contentPath is already filled.
    if (m_hasOwnUi && !m_featureManager) return false;
    if (path.empty()) return false;
    return copyOut(path, buffer, size);
}

// Replaces registry tags of the form root:key:field, enclosed by one character on each side, with
// the string stored there. For <HKLM:SOFTWARE%5CAcme:Dir> the key is SOFTWARE\Acme and the field
// is Dir. A tag that is malformed, has another root or has no value stays in the result as it was.
std::wstring CProduct::ExpandedPath(const std::wstring& path)
{
    std::wstring result = path;
    int n = 0;
    for (const auto& tag : StrUtil::ExtractTags(path)) {
        if (++n > 64) break;  // a path holds a handful of tags at most
        // A shorter tag would make size() - 2 wrap around in the substr below.
        if (tag.size() < 2) continue;
        const std::wstring inner = tag.substr(1, tag.size() - 2);
        const size_t a = inner.find(L':');
        // When there is no first colon, npos is passed on, because npos + 1 would wrap to 0 and
        // restart the search from the beginning. Further colons belong to the field, since the
        // split stops at the second one.
        const size_t b = a == std::wstring::npos ? a : inner.find(L':', a + 1);
        if (b == std::wstring::npos) continue;
        const std::wstring root = inner.substr(0, a);
        // Percent-decoding happens after the split, so a key can carry a literal colon as %3A
        // without being cut there.
        const std::wstring key =
            QUrl::fromPercentEncoding(qs(inner.substr(a + 1, b - a - 1)).toUtf8()).toStdWString();
        const std::wstring field = QUrl::fromPercentEncoding(qs(inner.substr(b + 1)).toUtf8()).toStdWString();
        QYLOG(INFO, QStringLiteral("CProduct::ExpandedPath strTag, strRegRoot, strRegPath, strFieldName ==> %1, %2, %3, %4")
                        .arg(qs(tag), qs(root), qs(key), qs(field)));
        HKEY hive = 0;
        // This is a prefix test, so a longer root that begins with HKLM or HKCU selects the same
        // hive.
        if (root.rfind(L"HKLM", 0) == 0) hive = HKEY_LOCAL_MACHINE;
        else if (root.rfind(L"HKCU", 0) == 0) hive = HKEY_CURRENT_USER;
        if (!hive) continue;
        // The 64-bit registry view is asked first and the 32-bit view only when the first gives
        // nothing, so a value present in both comes from the 64-bit one.
        std::wstring value = ReadRegistryString(hive, KEY_READ | KEY_WOW64_64KEY, key, field);
        if (value.empty()) value = ReadRegistryString(hive, KEY_READ | KEY_WOW64_32KEY, key, field);
        if (!value.empty()) StrUtil::ReplaceAll(result, tag, value);
    }
    QYLOG(INFO, QStringLiteral("CProduct::ExpandedPath ==> %1").arg(qs(result)));
    return result;
}

std::wstring CProduct::GetDisplayName() const
{
    if (!m_displayName.empty()) return m_displayName;
    return m_productName.empty() ? m_name : m_productName;
}

// Reads the message again on each call, so m_description follows the current config. Without a
// config it is cleared.
std::wstring CProduct::GetDescription()
{
    m_description = m_config ? m_config->GetProductMessage(m_name) : std::wstring();
    return m_description;
}

void CProduct::AddDiskCostToSystemDrive(std::map<std::wstring, int64_t>& cost) const
{
    if (m_fixedDiskCost <= 0) return;
    const char* env = std::getenv("SystemDrive");
    std::wstring drive = env ? QString::fromLocal8Bit(env).left(4).toStdWString() : std::wstring(L"C:");
    if (drive.empty()) drive = L"C:";
    cost[drive] += m_fixedDiskCost;
}

// Adds the unpacked size of an MSI package to the drive of its install path. The package is
// measured once and the sum kept in m_packageBytes, while the drive is worked out on each call, so
// a changed install path moves the cost. File sizes of 1000 and 2000 with a reservation of 500 add
// 3500 bytes.
void CProduct::AddPackageCost(std::map<std::wstring, int64_t>& cost)
{
    // A negative value means not measured yet. It is set to 0 before the package is opened, so a
    // package that cannot be opened is remembered as costing nothing and is not opened again here.
    if (m_packageBytes < 0) {
        m_packageBytes = 0;
        MsiHandle db = 0;
        const std::wstring package = PackageReadPath();
        if (!package.empty() && PackageCache::openReadOnly(package, db) == 0) {
            const auto add = [&](const wchar_t* table, const wchar_t* sql) {
                // A package need not contain both tables, and a query on a missing table would
                // fail.
                if (!MsiDatabase::tableExists(db, QString::fromWCharArray(table))) return;
                MsiHandle view = 0;
                if (MsiView::open(db, QString::fromWCharArray(sql), view) != MsiResult::Success) return;
                if (MsiView::execute(view, 0) == MsiResult::Success) {
                    MsiHandle record = 0;
                    while (MsiView::fetch(view, record) == MsiResult::Success) {
                        const int32_t bytes = MsiRecord::getInteger(record, 1);
                        // Zero and negative results are left out, so a field without a usable
                        // number cannot lower the sum.
                        if (bytes > 0) m_packageBytes += bytes;
                        // Each fetched record is a handle of its own and must be closed before the
                        // next fetch overwrites the variable.
                        MsiRecord::closeHandle(record);
                    }
                }
                MsiView::close(view);
            };
            add(L"File", L"SELECT `FileSize` FROM `File`");
            add(L"ReserveCost", L"SELECT `ReserveLocal` FROM `ReserveCost`");
            MsiRecord::closeHandle(db);
        }
    }
    if (m_packageBytes <= 0) return;
    std::wstring drive = FileUtil::GetRootDrive(m_installPath);
    if (drive.empty()) {
        const char* env = std::getenv("SystemDrive");
        drive = env && *env ? QString::fromLocal8Bit(env).left(4).toStdWString() : std::wstring(L"C:");
    }
    cost[drive] += m_packageBytes;
}

// Rebuilds the cost per drive from scratch: feature or package cost first, then the fixed cost,
// the pending download and the external cost. The reference returned is to m_diskCost itself, so
// the next call clears and refills what the caller holds; copy the map to keep it.
const std::map<std::wstring, int64_t>& CProduct::GetDiskCost()
{
    m_diskCost.clear();
    if (m_featureManager && m_msiInitialized) m_featureManager->GetDiskCost(m_diskCost);
    // A package the setup has not costed feature by feature (outside the UI
    // sequence) still needs its room: what its files and reservations take.
    else if (m_isMsi && !m_localPackage) AddPackageCost(m_diskCost);
    AddDiskCostToSystemDrive(m_diskCost);
    // A web download not fetched yet needs its unpacked size on the drive of
    // the web-install folder.
    if (m_manager && m_manager->IsWebInstall() && m_downloadUncompSize > 0 && !m_localPackage
        && !m_manager->IsDownloadLogged(m_downloadUrl)) {
        // The drive letter whose place holds the web-install folder.
        const std::wstring drive = WebPaths::DriveOf(m_manager->GetWebInstallFolder());
        if (!drive.empty() && !m_manager->GetWebInstallFolder().empty()) m_diskCost[drive] += m_downloadUncompSize;
    }
    // With no callback set, the external cost is always added. A callback that returns false
    // leaves it out for this calculation.
    if (!m_diskCostCallback || m_diskCostCallback(this))
        for (const auto& [bucket, bytes] : m_externalCost) m_diskCost[bucket] += bytes;
    return m_diskCost;
}

// Sums over all drives, and recalculates the costs through GetDiskCost, so it also refreshes
// m_diskCost and may run the disk cost callback.
uint64_t CProduct::GetDiskCostInBytes()
{
    uint64_t sum = 0;
    for (const auto& entry : GetDiskCost()) sum += uint64_t(entry.second);
    return sum;
}

// Collects the blocking products that are themselves set to be installed. Entries that are GUIDs
// are skipped, since the lookup here goes by product name. Results are appended, so the caller's
// vector is not cleared first.
void CProduct::GetBlockedProductList(std::vector<CProduct*>& out) const
{
    if (!m_manager) return;
    for (const auto& name : m_blockingProducts) {
        if (FileUtil::IsGuidString(name.c_str())) continue;
        CProduct* p = m_manager->FindProduct(name);
        if (p && p->m_installAction == Setup::INSTALLSTATE_INSTALL) out.push_back(p);
    }
}

// Looks a property up in three places: the property map in modes 2 and 3, then the instance's own
// code for ProductCode, then the package database. The last step may open the package and leave
// m_msiHandle set, which GetCustomShortcuts relies on.
bool CProduct::GetMsiProperty(const std::wstring& name, wchar_t* buffer, unsigned& size)
{
    // Clears the text up front, so a caller that ignores a failed read from the package sees an
    // empty string and not old contents.
    if (buffer && size) buffer[0] = L'\0';
    const int md = mode();
    if ((md == 2 || md == 3) && m_propertyMap.count(name)) return GetPropertyMapValue(m_propertyMap, name, buffer, size);
    std::wstring value;
    // An installed instance of a multi-instance product is a product of its
    // own: its code is the instance's, whichever package (the base
    // product's) the product has open.
    if (name == L"ProductCode" && !m_productCode.empty() && IsMultiInstanceProduct(m_productCode)) {
        value = m_productCode;
    } else if (!readOpenPackageProperty(name, value)) {
        return false;
    }
    // Unlike copyOut, a buffer that is too small gets the length without the NUL here, so a caller
    // must add one before trying again: for "abc" size becomes 3 and the buffer needs 4.
    if (!buffer || value.size() + 1 > size) {
        size = unsigned(value.size());
        return false;
    }
    return copyOut(value, buffer, size);
}

// Keeps one MediaPackage in m_mediaPackage and opens it again only when there is none, the package
// path has changed or the held one is no longer current. The result is empty when there is no
// package path, when opening gives nothing or when the held package does not report safe();
// callers then choose their own fallback.
std::wstring CProduct::HeldPackagePath()
{
    const QString path = QString::fromStdWString(GetExeFullPath());
    if (path.isEmpty()) return {};
    if (!m_mediaPackage || m_mediaPackage->path() != path || !m_mediaPackage->current())
        m_mediaPackage = MediaPackage::open(path);
    return m_mediaPackage && m_mediaPackage->safe() ? m_mediaPackage->descriptorPath().toStdWString() : std::wstring();
}

// Prefers the held package and falls back to the package's full path, so the result is empty only
// when the product has no path at all.
std::wstring CProduct::PackageReadPath()
{
    const std::wstring held = HeldPackagePath();
    return held.empty() ? GetExeFullPath() : held;
}

// Opens the package on first use and keeps the handle in m_msiHandle for later calls. An already
// open handle, own or context, skips the opening. A product that is not an MSI and has no handle
// fails at once.
bool CProduct::readOpenPackageProperty(const std::wstring& name, std::wstring& value)
{
    if (!m_msiHandle && !m_msiContextHandle) {
        if (!m_isMsi) return false;
        // A package no other account can change is read where it is;
        // another is read from a copy of the setup's own.
        const std::wstring held = HeldPackagePath();
        if (!held.empty()) {
            if (MsiDatabase::open(qs(held), MsiDatabase::OpenMode::ReadOnly, m_msiHandle) != 0) {
                // The handle is reset so that the next call tries to open the package again and
                // does not take a failed handle for an open one.
                m_msiHandle = 0;
                return false;
            }
            return GetDatabasePropertyValue(m_msiHandle, name, value);
        }
        const std::wstring copy = GetTempExeFullPath();
        if (!PathUtil::FileExists(copy)) {
            // QFile::copy does not create folders, so the target folder has to exist first.
            QDir().mkpath(QFileInfo(qs(copy)).absolutePath());
            if (!QFile::copy(qs(GetExeFullPath()), qs(copy))) return false;
        }
        if (MsiDatabase::open(qs(copy), MsiDatabase::OpenMode::ReadOnly, m_msiHandle) != 0) {
            m_msiHandle = 0;
            return false;
        }
    }
    // The product's own handle takes precedence; the context handle serves only while the own one
    // is not open.
    const MsiHandle db = m_msiHandle ? m_msiHandle : m_msiContextHandle;
    return GetDatabasePropertyValue(db, name, value);
}

// In modes 2 and 3 the value goes into the property map only. Otherwise it goes into the open
// database, and with globalOnly also into the map, provided IsMsiProperty accepts the name.
// Without m_msiHandle the result is false, even if the map has already taken the value.
bool CProduct::SetMsiProperty(const std::wstring& name, const std::wstring& value, bool globalOnly)
{
    const int md = mode();
    if (md == 2 || md == 3) {
        SetPropertyMapValue(m_propertyMap, name, value);
        return true;
    }
    if (globalOnly) {
        if (!IsMsiProperty(name)) return false;
        SetPropertyMapValue(m_propertyMap, name, value);
    }
    return m_msiHandle && SetDatabaseProperty(m_msiHandle, name, value);
}

bool CProduct::GetProperty(const std::wstring& name, wchar_t* buffer, unsigned& size) const
{
    return GetPropertyMapValue(m_propertyMap, name, buffer, size);
}

void CProduct::SetProperty(const std::wstring& name, const std::wstring& value)
{
    SetPropertyMapValue(m_propertyMap, name, value);
}

// Builds the package's folder below the deployment image, ending in a backslash: image D:\Image
// and package x86\Acme\a.msi give D:\Image\x86\Acme\. It uses the stored package path, so language
// placeholders are not replaced as they are in GetExePath.
std::wstring CProduct::GetProductFullPathInAdminImage() const
{
    std::wstring image = m_manager ? m_manager->GetDeploymentImageFolder() : std::wstring();
    PathUtil::AddTrailingBackslash(image);
    std::wstring folder = m_packagePath;
    PathUtil::RemoveFileSpec(folder);
    std::wstring out = PathUtil::CombinePath(image, folder);
    PathUtil::AddTrailingBackslash(out);
    return out;
}

// Only the exact text "#1" counts as overridden. A missing property, "#0" or a value too long for
// the buffer all give false.
bool CProduct::IsInstallPathOverridden()
{
    wchar_t buffer[1024];
    unsigned size = 1024;
    return GetMsiProperty(L"MLVN_OVERRIDE_INSTALLDIR", buffer, size) && std::wstring(buffer) == L"#1";
}

bool CProduct::IsContentPathOverridden()
{
    wchar_t buffer[1024];
    unsigned size = 1024;
    return GetMsiProperty(L"MLVN_OVERRIDE_CONTENTDIR", buffer, size) && std::wstring(buffer) == L"#1";
}

// Writes to the place GetMsiProperty reads from in the same mode. Outside modes 2 and 3 the call
// has no effect until m_msiHandle is open. Switching off stores "#0" and does not remove the
// property.
void CProduct::OverrideInstallPath(bool on)
{
    const int md = mode();
    const std::wstring value = on ? L"#1" : L"#0";
    if (md == 2 || md == 3) SetPropertyMapValue(m_propertyMap, L"MLVN_OVERRIDE_INSTALLDIR", value);
    else if (m_msiHandle) SetDatabaseProperty(m_msiHandle, L"MLVN_OVERRIDE_INSTALLDIR", value);
}

// Shared by SetInstallPath and SetContentPath; install selects the member, the flag and the
// parameter name. The path is stored, then passed to the feature manager for an MSI with its own
// UI, or written into m_exeParams for other MSI packages. An empty path is refused, as is one
// whose global-path flag is off.
bool CProduct::setPath(const std::wstring& path, bool install)
{
    if (path.empty() || !(install ? m_usesGlobalInstallPath : m_usesGlobalContentPath)) return false;
    // The path is put between double quotes in m_exeParams below, so a quote inside it would end
    // the value early and turn the rest into further parameters.
    if (path.find(L'"') != std::wstring::npos) {
        QYLOG(ERROR, QStringLiteral("CProduct::SetInstallPath: a folder with a double quote is refused: %1").arg(qs(path)));
        return false;
    }
    (install ? m_installPath : m_contentPath) = path;
    if (!m_isMsi) return true;
    if (m_hasOwnUi) {
        // The member already holds the new path at this point, so false means only that no feature
        // manager was there to receive it.
        if (!m_featureManager) return false;
        if (install) m_featureManager->SetInstallPath(path);
        else m_featureManager->SetContentPath(path);
        return true;
    }
    std::wstring folder = path;
    if (folder.back() != L'/' && folder.back() != L'\\') folder += L'\\';
    (install ? m_installPath : m_contentPath) = folder;
    const std::wstring key = install ? L"INSTALLDIR=" : L"CONTENTPATH=";
    const size_t at = m_exeParams.find(key);
    if (at == std::wstring::npos) {
        m_exeParams += L" " + key + L"\"" + folder + L"\" ";
        return true;
    }
    // Replaces just the old value and keeps the parameters around it. In /qn INSTALLDIR="C:\A" X=1
    // the key is at 4, the value at 15 and its end at 21, so D:\B gives /qn INSTALLDIR="D:\B\"
    // X=1.
    const size_t valueAt = at + key.size();
    size_t end = valueAt;
    if (valueAt < m_exeParams.size() && m_exeParams[valueAt] == L'"') {
        const size_t close = m_exeParams.find(L'"', valueAt + 1);
        // An opening quote without a partner takes the rest of the string as the old value. An
        // unquoted value ends at the next space.
        end = close == std::wstring::npos ? m_exeParams.size() : close + 1;
    } else {
        while (end < m_exeParams.size() && m_exeParams[end] != L' ') ++end;
    }
    m_exeParams.replace(valueAt, end - valueAt, L"\"" + folder + L"\"");
    return true;
}

bool CProduct::SetInstallPath(const std::wstring& path) { return setPath(path, true); }
bool CProduct::SetContentPath(const std::wstring& path) { return setPath(path, false); }

// Replaces the whole tag, brackets included, with value. The tag argument is the opening part up
// to the colon: with <INSTALLDIR: the text /d <INSTALLDIR:C:\A> becomes /d followed by the value.
// Text without the tag is returned unchanged.
std::wstring CProduct::ReplacePathTag(const std::wstring& text, const std::wstring& tag, const std::wstring& value)
{
    std::wstring inner;
    if (!ProductText::ReadTagValue(text, tag, inner)) return text;
    std::wstring out = text;
    StrUtil::ReplaceAll(out, tag + inner + L">", value);
    return out;
}

std::wstring CProduct::ExpandExeParams() const
{
    return ReplacePathTag(ReplacePathTag(m_exeParams, L"<INSTALLDIR:", m_installPath), L"<CONTENTPATH:", m_contentPath);
}

// Returns true only when the property splits into more than one piece. With a single piece the
// result is false, yet names and text are still filled.
bool CProduct::GetCustomShortcutList(std::vector<std::wstring>& names, std::wstring& text)
{
    names.clear();
    text.clear();
    wchar_t buffer[1024];
    unsigned size = 1024;
    if (GetMsiProperty(L"PLNT_CUSTOM_SHORTCUT", buffer, size)) text = buffer;
    if (text.empty()) return false;
    StrUtil::Split(text, L";", names, false, true);
    return names.size() > 1;
}

bool CProduct::GetCustomShortcuts(std::vector<ShortcutStrings>& out)
{
    out.clear();
    std::vector<std::wstring> names;
    std::wstring text;
    // The list must be read first, because that read may be what opens m_msiHandle. An open
    // context handle alone is not enough here.
    if (!GetCustomShortcutList(names, text) || !m_msiHandle) return false;
    MsiRowView rows(m_msiHandle, L"SELECT * FROM `Shortcut`", 0xFFF);
    for (int guard = 0; guard < 100000; ++guard) {
        ShortcutData row;
        if (!rows.Fetch(row)) {
            // A row with invalid data is skipped so the rows after it are still read; any other
            // failure, including the end of the table, stops the loop. The guard bounds the loop
            // should the view keep reporting invalid data.
            if (rows.lastResult() == MsiResult::InvalidData) continue;
            break;
        }
        std::wstring name = row.Name;
        // Windows Installer stores such names as short|long, and the long part is the one to show:
        // ACME~1|Acme Tool gives Acme Tool.
        const size_t bar = name.find(L'|');
        if (bar != std::wstring::npos) name = name.substr(bar + 1);
        // The identifier counts only when a semicolon follows it in the property, so S1 is not
        // found through an entry S10;.
        if (text.find(row.Shortcut + L";") != std::wstring::npos) out.push_back({row.Shortcut, name, row.Arguments});
    }
    // Ordering by identifier makes the result independent of the row order in the table.
    std::sort(out.begin(), out.end(), [](const ShortcutStrings& a, const ShortcutStrings& b) {
        return a.shortcut < b.shortcut;
    });
    return !out.empty();
}

std::wstring CProduct::GetLanguageSectionName() const
{
    if (m_langPackMode == LP_MLD_ADR && m_manager && !m_manager->GetSelectedLanguage().empty())
        return m_name + L"_" + m_manager->GetSelectedLanguage();
    return m_name;
}

// Takes the language from the product's own list, whereas GetLanguageSectionName takes the one
// selected in the manager. Both give name_language in LP_MLD_ADR mode, such as Acme_de-DE, and the
// plain name when no language is known.
std::wstring CProduct::GetDownloadSection() const
{
    if (m_langPackMode == LP_MLD_ADR && !m_languages.empty()) return m_name + L"_" + m_languages.front();
    return m_name;
}

std::wstring CProduct::GetDiskPrompt() const
{
    // Only the first medium supplies the prompt, and its entry must not be null. The product name
    // stands in when there are no media.
    if (!m_mediaList.empty()) return m_mediaList.front()->promptText;
    return m_productName;
}

namespace {
// A "<library>;<id>" value names a text of a message library; anything else
// gives an empty text.
std::wstring resourceText(CConfigReader* config, const std::wstring& section, const std::wstring& key)
{
    // The cast also gives null for a null config, so both a missing config and one of another type
    // end in an empty text.
    auto* ini = dynamic_cast<CIniReader*>(config);
    if (!ini) return std::wstring();
    const std::wstring value = ini->GetText(section, key);
    if (value.find(L';') == std::wstring::npos) return std::wstring();
    return ini->LoadResourceText(value);
}
}  // namespace

// Looks the text up again on each call and overwrites the stored copy, so a value that has gone
// from the config also empties m_installedInfoMessage.
std::wstring CProduct::GetProductInstalledInfoMessage()
{
    m_installedInfoMessage = resourceText(m_config, m_name, L"PRODUCT_INSTALLED_INFO_MSG");
    return m_installedInfoMessage;
}

std::wstring CProduct::GetProductInstalledInfoURL()
{
    m_installedInfoUrl = resourceText(m_config, m_name, L"PRODUCT_INSTALLED_INFO_URL");
    return m_installedInfoUrl;
}
