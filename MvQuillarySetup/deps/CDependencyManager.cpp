#include "deps/CDependencyManager.h"

#include "product/CProduct.h"
#include "product/ISetupManager.h"

#include <algorithm>

namespace {

const std::vector<CProduct*>* listOf(const CProduct* p, int kind)
{
    switch (kind) {
    case CDependencyManager::PREREQUISITE: return &p->m_prerequisites;
    case CDependencyManager::POSTREQUISITE: return &p->m_postrequisites;
    case CDependencyManager::SHAREDREQUISITE: return &p->m_sharedRequisites;
    default: return nullptr;
    }
}

}  // namespace

CDependencyManager::CDependencyManager(ISetupManager* manager) : m_manager(manager)
{
    if (m_manager) m_manager->SetDependencyManager(this);
}

bool CDependencyManager::HasPrerequisite(const CProduct* a, const CProduct* b, const CProduct* origin) const
{
    return HasRequisite(PREREQUISITE, a, b, origin);
}

bool CDependencyManager::HasPostrequisite(const CProduct* a, const CProduct* b, const CProduct* origin) const
{
    return HasRequisite(POSTREQUISITE, a, b, origin);
}

bool CDependencyManager::HasSharedRequisite(const CProduct* a, const CProduct* b, const CProduct* origin) const
{
    return HasRequisite(SHAREDREQUISITE, a, b, origin);
}

bool CDependencyManager::HasRequisite(int kind, const CProduct* a, const CProduct* b, const CProduct* origin) const
{
    std::set<const CProduct*> visited;
    return search(kind, a, b, origin, visited);
}

bool CDependencyManager::search(int kind, const CProduct* a, const CProduct* b, const CProduct* origin,
                                std::set<const CProduct*>& visited) const
{
    if (!a || !b || a == b || a == origin) return false;
    const std::vector<CProduct*>* list = listOf(a, kind);
    if (!list) return false;
    if (std::find(list->begin(), list->end(), b) != list->end()) return true;
    // A product already searched in this call has nothing new to give: this
    // ends chains that loop without passing the origin.
    if (!visited.insert(a).second) return false;
    for (const CProduct* p : *list)
        if (search(kind, p, b, origin ? origin : a, visited)) return true;
    return false;
}

bool CDependencyManager::IsInstallEnabled(CProduct* product) const
{
    if (!product) return false;
    if (product->IsBlocked() || product->m_installState == Setup::INSTALLSTATE_CANT_INSTALL
        || product->m_installAction == Setup::INSTALLSTATE_CANT_INSTALL
        || product->m_installAction == Setup::INSTALLSTATE_SKIP_INSTALL || product->IsAnyVersionInstalled())
        return false;
    if (!product->m_isSubComponent) return true;
    if (product->IsPrerequisite() || product->IsPostrequisite()) return false;
    return !product->IsSharedrequisite();
}

bool CDependencyManager::IsAdminInstallEnabled(CProduct* product) const
{
    if (!product) return false;
    if (product->IsPostrequisite() || product->m_adminRequestersCount > 0) return false;
    if (product->m_installAction == Setup::INSTALLSTATE_INSTALL
        || product->m_installAction == Setup::INSTALLSTATE_CANT_INSTALL
        || product->m_installState == Setup::INSTALLSTATE_CANT_INSTALL)
        return false;
    return product->m_installAction != Setup::INSTALLSTATE_SKIP_INSTALL;
}

bool CDependencyManager::GetInstallOrder(const std::vector<CProduct*>& products, std::vector<CProduct*>& out,
                                         const CProduct** cycle) const
{
    out.clear();
    std::set<const CProduct*> done, active;
    for (CProduct* p : products)
        if (!place(p, out, done, active, cycle, 0)) return false;
    return true;
}

bool CDependencyManager::place(CProduct* product, std::vector<CProduct*>& out, std::set<const CProduct*>& done,
                               std::set<const CProduct*>& active, const CProduct** cycle, int depth) const
{
    if (!product || done.count(product)) return true;
    if (active.count(product) || depth >= kMaxDepth) {
        if (cycle) *cycle = product;
        return false;
    }
    active.insert(product);
    for (const auto* list : {&product->m_prerequisites, &product->m_sharedRequisites})
        for (CProduct* r : *list)
            if (!place(r, out, done, active, cycle, depth + 1)) return false;
    active.erase(product);
    done.insert(product);
    out.push_back(product);
    // Postrequisites come after the product; one that needs the product
    // finds it placed already.
    for (CProduct* r : product->m_postrequisites)
        if (!place(r, out, done, active, cycle, depth + 1)) return false;
    return true;
}
