// CProduct: the install state a product starts with, from the setup mode,
// the platform, the installed-product store and the product's checks.
#include "product/CProduct.h"

#include "deps/VersionCompare.h"
#include "msi/MsiProductStore.h"
#include "msidb/MsiDbUtil.h"
#include "product/CLangPack.h"
#include "product/ISetupManager.h"
#include "profileini/ProfileIni.h"
#include "util/FileUtil.h"
#include "util/LocaleUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include <QFile>
#include <QString>

#include <cstring>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

bool installedVersion(const std::wstring& productCode, std::wstring& version)
{
    QString value;
    if (MsiProductStore::getProductInfo(qs(productCode), QStringLiteral("VersionString"), value) != 0) return false;
    version = value.left(259).toStdWString();  // the installer's 260-character answer
    return true;
}

// The installed products whose UpgradeCode is upgradeCode, in store order.
std::vector<std::wstring> relatedProducts(const std::wstring& upgradeCode)
{
    std::vector<std::wstring> out;
    if (upgradeCode.empty()) return out;
    const QString store = MsiProductStore::storeFile();
    for (const QString& section : ProfileIni::getSectionNames(store)) {
        const QString code = ProfileIni::getString(store, section, QStringLiteral("UpgradeCode"), QString());
        if (code.compare(qs(upgradeCode), Qt::CaseInsensitive) == 0) out.push_back(section.toStdWString());
    }
    return out;
}

// The binary's word size from its header: true for a 64-bit ELF or PE32+
// program. A file that cannot be read is not known to be 64-bit.
bool is64BitBinary(const std::wstring& path)
{
    QFile file(qs(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(4096);
    if (head.size() >= 5 && head.startsWith("\x7f" "ELF")) return head[4] == 2;
    if (head.size() < 0x40 || !head.startsWith("MZ")) return false;
    uint32_t peOffset = 0;
    std::memcpy(&peOffset, head.constData() + 0x3c, 4);
    if (peOffset > uint32_t(head.size()) - 26) return false;
    if (std::memcmp(head.constData() + peOffset, "PE\0\0", 4) != 0) return false;
    const auto magic = uint16_t(uint8_t(head[int(peOffset) + 24]) | (uint8_t(head[int(peOffset) + 25]) << 8));
    return magic == 0x20b;
}


}  // namespace

bool CProduct::InitInstallState()
{
    const int m = mode();
    if (m == 2) {
        m_installState = Setup::INSTALLSTATE_INSTALLED;
        m_installAction = Setup::INSTALLSTATE_REINSTALL;
        return true;
    }
    if (m == 3) {
        m_installState = Setup::INSTALLSTATE_INSTALLED;
        m_installAction = Setup::INSTALLSTATE_UNINSTALL;
        return true;
    }
    if (m != 1 && (m < 4 || m > 7)) return true;
    m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
    if (!IsPlatformSupported()) {
        m_installAction = Setup::INSTALLSTATE_SKIP_INSTALL;
        m_adminAction = Setup::INSTALLSTATE_CANT_INSTALL;
        return true;
    }
    if (!m_productCode.empty() && IsProductInstalled(m_productCode.c_str()) && m_langPackMode == LP_MUI
        && (m == 1 || m == 7)) {
        m_muiInstalled = true;
        SetMUIInstalledLevelledAlert();
    }
    if (!IsLanguageSupported()) {
        m_installAction = HasLanguagePack() && !IsSelectedLanguageIgnored() ? Setup::INSTALLSTATE_CANT_INSTALL
                                                                            : Setup::INSTALLSTATE_SKIP_INSTALL;
        m_adminAction = Setup::INSTALLSTATE_CANT_INSTALL;
        SetMessage(0x90, 54u, 128u);
        return true;
    }
    if ((m == 1 || m == 7) && m_isMsi) m_installState = InitInstalledVersionState();

    // The version-check callback may change the state and action directly.
    const bool vcAlways = m_config && m_config->GetYesFlag(m_name, L"VC_ALWAYS");
    if ((!IsAnyVersionInstalled() || vcAlways) && m_versionCheckCallback) {
        if (!m_languages.empty()) {
            const std::wstring lcid = std::to_wstring(unsigned(LocaleUtil::LocaleNameToLcid(m_languages.front())));
            if (m_versionCheckParam.find(L";" + lcid) == std::wstring::npos) m_versionCheckParam += L";" + lcid;
        }
        wchar_t message[1024] = {0}, title[1024] = {0};
        unsigned size = 1024;
        int state = m_installState, action = m_installAction;
        const std::wstring param = GetVersionCheckParam();
        m_versionCheckCallback(m, this, &state, &action, param.c_str(), message, title, &size);
        message[1023] = title[1023] = 0;
        m_installState = static_cast<Setup::tagINSTALLSTATE>(state);
        m_installAction = static_cast<Setup::tagINSTALLSTATE>(action);
        if (message[0]) {
            ResetURLData();
            SetMessage(m_installState, m_installAction, std::wstring(message));
        }
    }
    if (m_messageType >= 8) return true;

    if (m == 1 || m == 7) {
        const bool cbAlways = m_config && m_config->GetYesFlag(m_name, L"CB_ALWAYS");
        if (!IsAnyVersionInstalled() || cbAlways) {
            CallbackResponse response;
            if (m_manager && !m_manager->CheckCustomCallback(m_name, response) && response.status > m_messageType) {
                SetMessage(response.status, response.text, response.title);
                SetAlertUrl(response.url);
                SetAlertUrlTitle(response.urlTitle);
                if (response.status == 0x80) m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
            }
        }
    }
    if (m_messageType >= 8 || (m >= 4 && m <= 6) || !m_manager) return true;

    CallbackResponse response;
    if (m_manager->CheckProductGraphicCard(this, response)) return true;
    uint32_t status = response.status;
    if (status & 0x02) {
        status |= 0x04;
        if (!m_manager->IsSilentUi()) m_installAction = Setup::INSTALLSTATE_NOT_INSTALL;
    } else {
        status |= 0x40;
        m_installState = m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
    }
    if (status > m_messageType) {
        ResetURLData();
        SetMessage(status, response.text, response.title);
    }
    return true;
}

Setup::tagINSTALLSTATE CProduct::InitInstalledVersionState()
{
    Setup::tagINSTALLSTATE result = Setup::INSTALLSTATE_NOT_INSTALLED;
    bool installed = false;
    if (m_langPackMode == LP_MLD_ADR) {
        CLangPack* pack = m_languages.empty() ? nullptr : FindLangPack(m_languages.front());
        if (!pack) {
            if (m_muiInstalled)
                SetMUIInstalledLevelledAlert();
            else
                SetMessage(0x90, 54u, 128u);
            return Setup::INSTALLSTATE_CANT_INSTALL;
        }
        result = pack->GetInstallState();
        if (result == Setup::INSTALLSTATE_INSTALLED)
            installed = true;
        else if (result != Setup::INSTALLSTATE_NOT_INSTALLED)
            return result;
    } else if (!m_productCode.empty() && IsProductInstalled(m_productCode.c_str())) {
        result = Setup::INSTALLSTATE_INSTALLED;
        installed = true;
    } else if (IsBlocked()) {
        SetMessage(0x80, 231u, 63202u);
        return Setup::INSTALLSTATE_BLOCKED;
    }

    if (installed) {
        std::wstring version;
        if (!installedVersion(m_productCode, version) || VersionCompare::Compare(version, m_productVersion) >= 0)
            return result;
        if (m_removePrevVersion) {
            m_removePrevVersionFlag = true;
            SetMessage(0x02, 631u, 264u);
            return Setup::INSTALLSTATE_NOT_INSTALLED;
        }
        if (m_minorUpgradePrevVersion) {
            m_minorUpgradeFlag = true;
            return Setup::INSTALLSTATE_NOT_INSTALLED;
        }
        SetMessage(0x80, 631u, 632u);
        m_anotherVersionInstalled = true;
        return Setup::INSTALLSTATE_ANOTHER_VERSION_INSTALLED;
    }

    const std::wstring upgradeCode = GetPackageProperty(PackageReadPath(), L"UpgradeCode");
    for (const std::wstring& related : relatedProducts(upgradeCode)) {
        std::wstring version;
        if (installedVersion(related, version) && VersionCompare::Compare(version, m_productVersion) > 0) {
            SetMessage(0x80, 221u, 1569u);
            m_higherVersionInstalled = true;
            return Setup::INSTALLSTATE_HIGHER_VERSION_INSTALLED;
        }
    }
    return result;
}

bool CProduct::IsPlatformSupported()
{
    const int m = mode();
    if (m == 2 || m == 3) return true;
    if (m == 1 || m == 7) {
        std::wstring text, title;
        if (m_manager && !m_manager->CheckOS(m_name, text, title)) {
            SetMessage(0x88, text, title);
            m_installState = m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
            return false;
        }
    }
    const int target = !m_manager ? 2 : (m == 1 || m == 7) ? m_manager->GetPlatform() : m_manager->GetDeploymentPlatform();
    if (m_isMsi) {
        if (m_platform == 0 && !m_is64BitPackage) return true;
        if (target == 2) return !m_is64BitPackage;
        return target == 3;
    }
    if (m_isMsp) return m_platform == target || m_platform == 0 || m_platform == 1;
    return !(target == 2 && is64BitBinary(GetExeFullPath()));
}

bool CProduct::IsBlocked()
{
    const int m = mode();
    if (m != 1 && m != 7) return false;
    for (const std::wstring& entry : m_blockingProducts) {
        if (entry.empty()) continue;
        if (!FileUtil::IsGuidString(entry.c_str())) {
            CProduct* other = m_manager ? m_manager->FindProduct(entry) : nullptr;
            if (other && other != this && other->IsAnyVersionInstalled()) return true;
        } else if (!StrUtil::EqualsNoCase(entry, m_productCode) && IsProductInstalled(entry.c_str())) {
            return true;
        }
    }
    return false;
}

void CProduct::SetInstallState(Setup::tagINSTALLSTATE state)
{
    m_installState = state;
    const int m = mode();
    if (m == 2 || m == 3 || state != Setup::INSTALLSTATE_INSTALLED) return;
    if (m_langPackMode != LP_MLD && m_langPackMode != LP_MLD_ADR) {
        for (auto& entry : m_languageStates) {
            entry.second.installState = Setup::INSTALLSTATE_INSTALLED;
            entry.second.installAction = Setup::INSTALLSTATE_NOT_INSTALL;
        }
    } else if (!m_languages.empty()) {
        auto it = m_languageStates.find(m_languages.front());
        if (it != m_languageStates.end()) it->second.installState = Setup::INSTALLSTATE_INSTALLED;
    }
    if (m_langPackMode == LP_MLD_ADR || m_isLangPackProduct) {
        CLangPack* pack = m_languages.empty() ? nullptr : FindLangPack(m_languages.front());
        if (pack) pack->SetInstallState(state);
    }
}

Setup::tagINSTALLSTATE CProduct::GetInstallState(const std::wstring& language) const
{
    if (language.empty()) return m_installState;
    CLangPack* pack = FindLangPack(language);
    return pack ? pack->GetInstallState() : Setup::INSTALLSTATE_CANT_INSTALL;
}

bool CProduct::IsSelectedLanguageIgnored() const
{
    if (m_ignoreLangs.empty() || !m_manager) return false;
    const std::wstring selected = m_manager->GetSelectedLanguage();
    if (!selected.empty() && m_ignoreLangs.find(selected) != std::wstring::npos) return true;
    const uint16_t lcid = LocaleUtil::LocaleNameToLcid(selected);
    return lcid != 0 && m_ignoreLangs.find(std::to_wstring(unsigned(lcid))) != std::wstring::npos;
}
