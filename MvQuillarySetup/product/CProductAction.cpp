// CProduct: the install action and admin action of a product, kept
// consistent with its requisites, sub-components and language packs.
#include "product/CProduct.h"

#include "product/CLangPack.h"
#include "product/ISetupManager.h"

#include <vector>

namespace {

// A product for which this is true ignores later calls of SetInstallAction and SetAdminAction: its
// actions stay as they are and nothing is passed on to its requisites.
bool isFinal(const CProduct& p)
{
    return p.m_installState == Setup::INSTALLSTATE_CANT_INSTALL || p.m_installAction == Setup::INSTALLSTATE_CANT_INSTALL
           || p.m_installAction == Setup::INSTALLSTATE_SKIP_INSTALL;
}

// Modes 1 and 4 to 7 plan an installation. Modes 2 and 3, which Initialize treats as maintenance,
// leave InitInstallAction before it changes anything.
bool isPlanningMode(int m) { return m == 1 || (m >= 4 && m <= 7); }

// Sets flag for the lifetime of the guard.
struct Passing {
    // The destructor writes false instead of restoring the earlier value, so an inner guard on the
    // same flag would clear it for the outer one. SetInstallAction and SetAdminAction therefore
    // test the flag before they take a guard.
    explicit Passing(bool& f) : flag(f) { flag = true; }
    ~Passing() { flag = false; }
    bool& flag;
};

}  // namespace

// Decides the first install and admin action and hands them on to related products. A null
// requester means the product is checked on its own behalf. The result is true on every path; a
// refusal shows in m_installAction as CANT_INSTALL.
bool CProduct::InitInstallAction(CProduct* requester)
{
    const int m = mode();
    if (!isPlanningMode(m)) return true;
    CProduct* r = requester ? requester : this;
    if (!CheckPrerequisites(r)) m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
    if (!CheckSharedRequisites(r)) m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
    // Must run before the product's own action is passed down: UpdateSubComponentActions reacts to
    // INSTALL and NOT_INSTALL, so a sub-component that is still UNKNOWN would be passed over.
    InitSubComponentActions();

    // A refusal from the two checks above, or an action set before this call, is kept.
    if (m_installAction == Setup::INSTALLSTATE_UNKNOWN) {
        m_installAction = m_config ? static_cast<Setup::tagINSTALLSTATE>(m_config->GetAction(m_name))
                                   : Setup::INSTALLSTATE_INSTALL;
        // The configured action is a default that stands when no branch below applies. The order
        // of the branches is the precedence: a product that is both installed and blocked gets
        // NOT_INSTALL and no blocking message.
        if (IsAnyVersionInstalled()) {
            m_installAction = Setup::INSTALLSTATE_NOT_INSTALL;
        } else if (IsBlocked()) {
            m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
            SetMessage(0x80, 231u, 63202u);
        } else if (!CheckPrerequisites(this) || !CheckSharedRequisites(this)) {
            m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
        } else if (IsPrerequisiteOfInstalled() || IsSharedRequisiteOfInstalled()) {
            m_installAction = Setup::INSTALLSTATE_INSTALL;
        } else if (IsPostrequisite()) {
            // A postrequisite starts as NOT_INSTALL unless what it belongs to is installed.
            // PropagateInstallAction can raise it later, as it also walks m_postrequisites.
            m_installAction = IsPostrequisiteOfInstalled() ? Setup::INSTALLSTATE_INSTALL : Setup::INSTALLSTATE_NOT_INSTALL;
        }
    }

    if (m_adminAction == Setup::INSTALLSTATE_UNKNOWN) {
        const bool eligible = IsPlatformSupported() && m_installState != Setup::INSTALLSTATE_CANT_INSTALL
                              && m_installAction != Setup::INSTALLSTATE_CANT_INSTALL
                              && m_installAction != Setup::INSTALLSTATE_SKIP_INSTALL;
        const bool deployment = m >= 4 && m <= 6;
        const int kind = m_manager ? m_manager->GetDeploymentKind() : 2;
        // Needs the install action settled above. In mode 5 with an install action of NOT_INSTALL,
        // kind 2 still gives ADMIN_INSTALL to an eligible product, while kind 1 gives
        // NOT_ADMIN_INSTALL.
        if (deployment && (kind == 2 || (kind == 1 && m_installAction == Setup::INSTALLSTATE_INSTALL)))
            m_adminAction = eligible ? Setup::INSTALLSTATE_ADMIN_INSTALL : Setup::INSTALLSTATE_NOT_ADMIN_INSTALL;
        else
            m_adminAction = Setup::INSTALLSTATE_NOT_ADMIN_INSTALL;
    }
    // Has to precede the test for INSTALL, because a refused first language turns m_installAction
    // into CANT_INSTALL.
    if (HasLanguagePack()) UpdateLangPackActions();
    if (m_installAction == Setup::INSTALLSTATE_INSTALL) {
        Passing guard(m_passingAction);
        PropagateInstallAction(Setup::INSTALLSTATE_INSTALL, true);
        return true;
    }
    if (IsAnyVersionInstalled()) return true;
    UpdateSubComponentActions(Setup::INSTALLSTATE_NOT_INSTALL);
    return true;
}

void CProduct::InitSubComponentActions()
{
    for (CProduct* s : std::vector<CProduct*>(m_subComponents)) {
        if (!s) continue;
        if (NeedsDirectly(s)) return;
        s->InitInstallAction(nullptr);
    }
}

// Works as a reference count over m_requesters. With A and B both asking for INSTALL the count is
// 2; when A withdraws, it is 1 and the product stays; when B withdraws too, it is 0 and the action
// may drop to NOT_INSTALL. A null requester sets the action directly and leaves the count alone.
void CProduct::SetInstallAction(Setup::tagINSTALLSTATE action, CProduct* requester, bool flag)
{
    if (isFinal(*this)) return;
    bool propagate = action != Setup::INSTALLSTATE_ROLLBACK;
    if (IsAnyVersionInstalled()) {
        // An installed product accepts these four actions and turns others, INSTALL included, into
        // NOT_INSTALL. It returns before the requesters, requisites and admin action are touched.
        const bool kept = action == Setup::INSTALLSTATE_UPDATE || action == Setup::INSTALLSTATE_REINSTALL
                          || action == Setup::INSTALLSTATE_REPAIR || action == Setup::INSTALLSTATE_UNINSTALL;
        m_installAction = kept ? action : Setup::INSTALLSTATE_NOT_INSTALL;
        return;
    }
    if (!requester) {
        m_installAction = action;
    } else if (action == Setup::INSTALLSTATE_INSTALL) {
        m_installAction = Setup::INSTALLSTATE_INSTALL;
        // The count rises only on a real insertion, so a requester that asks twice is counted once
        // and one withdrawal releases it.
        if (m_requesters.insert(requester).second) ++m_requestersCount;
    } else {
        if (m_requestersCount > 0 && m_requesters.erase(requester)) --m_requestersCount;
        const bool inSequence = m_manager && m_manager->IsInProductSequence(m_name);
        // A product of the product sequence that is not an unrequested sub-component keeps its
        // action when a requester withdraws; only the count goes down.
        if (!inSequence || IsUnrequestedSubComponent()) {
            if (m_requestersCount == 0)
                m_installAction = Setup::INSTALLSTATE_NOT_INSTALL;
            else
                propagate = false;
        } else {
            propagate = false;
        }
    }
    if (HasLanguagePack()) UpdateLangPackActions();
    // A product reached again while it passes on its own change has passed
    // it on already: it keeps the value and stops the walk here.
    if (propagate && !m_passingAction) {
        Passing guard(m_passingAction);
        PropagateInstallAction(action, flag);
        UpdateSubComponentActions(action);
    }
    // A withdrawal that left the action as it was ends here, without touching the admin action.
    if (!propagate && requester) return;

    const int m = mode();
    if (m >= 4 && m <= 6 && m_manager && m_manager->GetDeploymentKind() == 1) {
        const Setup::tagINSTALLSTATE admin =
            action == Setup::INSTALLSTATE_INSTALL ? Setup::INSTALLSTATE_ADMIN_INSTALL : Setup::INSTALLSTATE_NOT_ADMIN_INSTALL;
        // Other products still ask for the admin install, so a changed install action must not
        // take it away.
        if (m_adminRequestersCount != 0 && admin != Setup::INSTALLSTATE_ADMIN_INSTALL) return;
        SetAdminAction(admin, nullptr);
    } else {
        SetAdminAction(Setup::INSTALLSTATE_ADMIN_INSTALL, nullptr);
    }
}

// Passes this product as the requester, which is what lets a requisite count its users and drop
// out after the last one withdraws.
void CProduct::PropagateInstallAction(Setup::tagINSTALLSTATE action, bool flag)
{
    for (const auto* list : {&m_prerequisites, &m_sharedRequisites, &m_postrequisites}) {
        // The loop runs over a copy, so it stays valid if a call further down the walk changes the
        // list.
        for (CProduct* q : std::vector<CProduct*>(*list)) {
            if (!q || q == this || IsRequestedBy(q)) continue;
            if (NeedsDirectly(q) && q->m_installAction == action) continue;
            q->SetInstallAction(action, this, flag);
        }
    }
}

// Switches sub-components between INSTALL and NOT_INSTALL; other actions, such as UPDATE, change
// nothing here. One is dropped only if nobody requested it and no installation requires it.
void CProduct::UpdateSubComponentActions(Setup::tagINSTALLSTATE action)
{
    for (CProduct* s : std::vector<CProduct*>(m_subComponents)) {
        if (!s || s == this) continue;
        if (action == Setup::INSTALLSTATE_INSTALL && s->m_installAction == Setup::INSTALLSTATE_NOT_INSTALL)
            s->SetInstallAction(Setup::INSTALLSTATE_INSTALL, nullptr, false);
        else if (action == Setup::INSTALLSTATE_NOT_INSTALL && s->m_installAction == Setup::INSTALLSTATE_INSTALL
                 && s->IsUnrequestedSubComponent() && !s->IsRequiredByInstall())
            s->SetInstallAction(Setup::INSTALLSTATE_NOT_INSTALL, nullptr, false);
    }
}

void CProduct::UpdateLangPackActions()
{
    for (CLangPack* pack : m_langPacks)
        if (pack && pack->GetInstallAction() != Setup::INSTALLSTATE_CANT_INSTALL
            && pack->GetInstallState() != Setup::INSTALLSTATE_INSTALLED)
            pack->SetAction(m_installAction);
    // The first selected language decides for the product: if its pack is absent or refused, or no
    // language is selected, both actions become CANT_INSTALL. A refused pack of a later language
    // does not have this effect.
    CLangPack* first = m_languages.empty() ? nullptr : FindLangPack(m_languages.front());
    if (!first || first->GetInstallAction() == Setup::INSTALLSTATE_CANT_INSTALL) {
        m_installAction = m_adminAction = Setup::INSTALLSTATE_CANT_INSTALL;
        SetMessage(0x90, 54u, 128u);
    }
}

void CProduct::SetAdminAction(Setup::tagINSTALLSTATE action, CProduct* requester)
{
    if (isFinal(*this)) return;
    if (!requester) {
        m_adminAction = action;
        // Iterates over a copy because the loop erases from m_adminRequesters itself.
        for (CProduct* p : std::set<CProduct*>(m_adminRequesters))
            if (p && p->NeedsDirectly(this) && m_adminRequesters.erase(p)) --m_adminRequestersCount;
    } else {
        for (CProduct* p : std::set<CProduct*>(m_adminRequesters)) {
            if (p && requester->NeedsDirectly(p)) {
                m_adminRequesters.erase(p);
                m_adminRequesters.insert(requester);
            }
        }
        if (action == Setup::INSTALLSTATE_ADMIN_INSTALL) {
            m_adminAction = Setup::INSTALLSTATE_ADMIN_INSTALL;
            if (m_adminRequesters.insert(requester).second) ++m_adminRequestersCount;
        } else {
            if (m_adminRequestersCount > 0 && m_adminRequesters.erase(requester)) --m_adminRequestersCount;
            // The last withdrawal alone is not enough: a product whose install action is not
            // NOT_INSTALL keeps its admin action.
            if (m_adminRequestersCount == 0 && m_installAction == Setup::INSTALLSTATE_NOT_INSTALL)
                m_adminAction = Setup::INSTALLSTATE_NOT_ADMIN_INSTALL;
        }
    }
    if (HasLanguagePack()) UpdateLangPackActions();
    // Requisites can lead back to this product. On such a second visit it takes the value but does
    // not start another walk, which would otherwise never end.
    if (m_passingAdmin) return;
    Passing guard(m_passingAdmin);
    PropagateAdminAction(action);
}

void CProduct::PropagateAdminAction(Setup::tagINSTALLSTATE action)
{
    for (const auto* list : {&m_prerequisites, &m_sharedRequisites, &m_postrequisites}) {
        for (CProduct* q : std::vector<CProduct*>(*list)) {
            if (!q || q == this || IsAdminRequestedBy(q)) continue;
            if (NeedsDirectly(q) && q->m_adminAction == action) continue;
            q->SetAdminAction(action, this);
        }
    }
}
