// CProduct: construction, destruction, messages, external costs and the
// installer handles of a product.
#include "product/CProduct.h"

#include "msi/CDirectoryManager.h"
#include "msi/CFeatureManager.h"
#include "msi/CMsiContext.h"
#include "msi/MsiRecord.h"
#include "msg/MsgUtil.h"
#include "product/CLangPack.h"
#include "product/ISetupManager.h"
#include "util/LocaleUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

CProduct::CProduct(const std::wstring& name, ISetupManager* manager, CConfigReader* config)
    : m_name(name), m_config(config), m_manager(manager)
{
    if (m_config) {
        // Setup modes 2 and 3 force install type 1 and ignore the configured one. mode() can be
        // called here because m_manager is set in the initializer list.
        m_installType = (mode() == 2 || mode() == 3) ? 1 : m_config->GetInstallType(m_name);
        m_platform = m_config->GetPlatform(m_name);
        m_launchShortcut = m_config->GetText(m_name, L"LAUNCH_SHORTCUT");
    }
}

CProduct::CProduct(ISetupManager* manager, CProduct* parent) : m_isDerived(true), m_parent(parent), m_manager(manager)
{
    // A derived product takes no setup-wide paths until its creator says so.
    m_usesGlobalInstallPath = false;
    m_usesGlobalContentPath = false;
    // The configuration reader is shared with the parent, and the destructor does not delete it.
    if (parent) m_config = parent->m_config;
}

CProduct::~CProduct()
{
    closeHandle(m_msiHandle);
    closeHandle(m_msiContextHandle);
    closeHandle(m_prevMsiHandle);
    DeleteFeatureManager();
    // A language-pack product holds its parent's pack without owning it.
    if (!m_isLangPackProduct)
        for (CLangPack* pack : m_langPacks) delete pack;
    m_langPacks.clear();
}

void CProduct::closeHandle(MsiHandle& handle)
{
    // The handle is taken by reference and zeroed, so closing it again, as the destructor may
    // after DeleteMsiContext, does nothing.
    if (handle) MsiRecord::closeHandle(handle);
    handle = 0;
}

int CProduct::mode() const { return m_manager ? m_manager->GetSetupMode() : 1; }

int CProduct::GetSetupMode() const { return mode(); }

std::vector<std::wstring*> CProduct::GetLangPackPropertyStrings()
{
    std::vector<std::wstring*> out;
    // The pointers refer to strings inside the packs, so writing through them changes the pack,
    // and they dangle once the pack is deleted.
    for (CLangPack* pack : m_langPacks) out.push_back(&pack->GetProperties());
    return out;
}

bool CProduct::IsAnyVersionInstalled() const
{
    return m_installState == Setup::INSTALLSTATE_INSTALLED || m_installState == Setup::INSTALLSTATE_HIGHER_VERSION_INSTALLED
           || m_installState == Setup::INSTALLSTATE_ANOTHER_VERSION_INSTALLED;
}

bool CProduct::IsInitializable() const
{
    // Only an installer-package product qualifies, and one that has both its feature manager and
    // an initialized package is already done.
    if (!m_isMsi || (m_featureManager && m_msiInitialized)) return false;
    if (IsAnyVersionInstalled() || m_installState == Setup::INSTALLSTATE_CANT_INSTALL
        || m_installAction == Setup::INSTALLSTATE_CANT_INSTALL)
        return false;
    return true;
}

std::wstring CProduct::GetDependencyText() const
{
    std::wstring text;
    // Every group ends with ";" even when empty, so its position identifies it: prerequisite A and
    // subcomponent B, both without product codes, give "A,;;;B,;".
    for (const auto* list : {&m_prerequisites, &m_sharedRequisites, &m_postrequisites, &m_subComponents}) {
        for (const CProduct* p : *list)
            if (p) text += (p->m_productCode.empty() ? p->m_name : p->m_productCode) + L",";
        text += L";";
    }
    return text;
}

bool CProduct::IsMvQuillary() const { return StrUtil::EqualsNoCase(m_name, L"MVQUILLARY"); }
bool CProduct::IsMvHome() const { return StrUtil::EqualsNoCase(m_name, L"MVHOME"); }

// ---- messages ---------------------------------------------------------------

void CProduct::SetMessageType(uint32_t type)
{
    // While no error text is stored, any flags are accepted. Afterwards new flags need 0x80
    // together with either 0x08 in the new type or 0x40 already stored: over a stored 0x80,
    // another 0x80 is refused but 0x88 is taken; over a stored 0xC0, a plain 0x80 is enough.
    if (m_errorText.empty() || ((type & 0x80) && ((type & 0x08) || (m_messageType & 0x40)))) m_messageType |= type;
}

bool CProduct::IsMessageOverrideable(uint32_t type) const
{
    return m_errorText.empty() || ((type & 0x80) && ((type & 0x08) || (m_messageType & 0x40)));
}

bool CProduct::IsMessageOverrideable() const
{
    return m_errorText.empty() || !(m_messageType & (0x08 | 0x40));
}

void CProduct::SetMessage(uint32_t type, const std::wstring& text, const std::wstring& title)
{
    SetMessageType(type);
    // One call stores one text, and the lowest bit wins: type 0x81 fills only the information
    // text. The error branch tests the same condition as SetMessageType, so flag and text are
    // accepted or refused together.
    if (type & 0x01) {
        m_infoText = text;
        m_infoTitle = title;
    } else if (type & 0x02) {
        m_warningText = text;
        m_warningTitle = title;
    } else if ((type & 0x80) && IsMessageOverrideable(type)) {
        m_errorText = text;
        m_errorTitle = title;
    }
}

void CProduct::SetMessage(Setup::tagINSTALLSTATE state, Setup::tagINSTALLSTATE action, const std::wstring& text)
{
    // The installed state takes precedence over the action; any other combination leaves the
    // messages untouched.
    if (state == Setup::INSTALLSTATE_INSTALLED)
        SetMessage(0x01, text, MsgUtil::LoadStringW(1));
    else if (action == Setup::INSTALLSTATE_CANT_INSTALL)
        SetMessage(0x80, text, MsgUtil::LoadStringW(63202));
}

void CProduct::SetMessage(uint32_t type, unsigned textId, unsigned titleId)
{
    SetMessage(type, textId ? MsgUtil::LoadStringW(textId) : std::wstring(),
               titleId ? MsgUtil::LoadStringW(titleId) : std::wstring());
}

std::wstring CProduct::GetMessageW(uint32_t type) const
{
    // The most severe requested message comes first, and its stored flag must be set too: a
    // request of 0x83 returns the warning when only 0x02 is stored.
    if ((type & 0x80) && (m_messageType & 0x80)) return m_errorText;
    if ((type & 0x02) && (m_messageType & 0x02)) return m_warningText;
    if ((type & 0x01) && (m_messageType & 0x01)) return m_infoText;
    return std::wstring();
}

std::wstring CProduct::GetMessageTitle(uint32_t type) const
{
    // Uses the same order as GetMessageW, so the same request yields the title belonging to that
    // text.
    if ((type & 0x80) && (m_messageType & 0x80)) return m_errorTitle;
    if ((type & 0x02) && (m_messageType & 0x02)) return m_warningTitle;
    if ((type & 0x01) && (m_messageType & 0x01)) return m_infoTitle;
    return std::wstring();
}

void CProduct::DeleteMessage(uint32_t request, bool force)
{
    if (request & 0x01) {
        m_infoText.clear();
        // The title stays behind, but GetMessageTitle no longer returns it once the flag is
        // cleared.
        m_messageType &= ~0x01u;
    }
    if (request & 0x02) {
        m_warningText.clear();
        m_messageType &= ~0x06u;
    }
    if (request & 0x80) {
        // A stored error survives an unforced request unless the request carries 0x08 or the error
        // was stored with 0x40.
        if (force || m_errorText.empty() || (request & 0x08) || (m_messageType & 0x40)) {
            m_errorText.clear();
            // Clears the whole upper half, so the 0x40 permission goes together with the error.
            m_messageType &= ~0xF0u;
        }
    }
}

// ---- costs and handles ---------------------------------------------------------

void CProduct::AddExternalCost(const std::wstring& directory, int64_t bytes)
{
    // A directory not yet listed starts at zero, so repeated calls add up: 100 and then 50 bytes
    // give 150.
    m_externalCost[directory] += bytes;
}

void CProduct::DeleteMsiContext(uint32_t force)
{
    // The context is a single shared instance, while the handle closed afterwards belongs to this
    // product alone.
    CMsiContext::Instance().DeleteMsiContext(force != 0);
    closeHandle(m_msiContextHandle);
}

void CProduct::DeleteFeatureManager()
{
    delete m_featureManager;
    // Resetting both pointers makes a repeated call harmless, which the destructor relies on, and
    // lets IsInitializable accept the product again if its states allow it.
    m_featureManager = nullptr;
    m_bonusFeatures.clear();
    delete m_directoryManager;
    m_directoryManager = nullptr;
}

std::wstring CProduct::GetVersionCheckParam() const
{
    // Works on a copy, so the stored text keeps its placeholders and each call uses the manager's
    // current languages. Without a manager they are returned unreplaced.
    std::wstring text = m_versionCheckParam;
    if (!m_manager) return text;
    StrUtil::ReplaceAll(text, L"%lang%", m_manager->GetLanguage());
    StrUtil::ReplaceAll(text, L"%setupuilang%", m_manager->GetSetupUiLanguage());
    StrUtil::ReplaceAll(text, L"%selectedlang%", m_manager->GetSelectedLanguage());
    // The number is derived from the selected language, not from the one used for %lang%.
    StrUtil::ReplaceAll(text, L"%lcid%",
                        LocaleUtil::LcidToString(LocaleUtil::LocaleNameToLcid(m_manager->GetSelectedLanguage())));
    return text;
}
