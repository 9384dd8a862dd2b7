/*
 * Appends to the caller's list each requisite with no version installed that needs the given
 * product while that product needs it, both links being of the same kind, prerequisite or shared;
 * nothing is cleared first.
 */
#include "product/CProduct.h"

#include "deps/CDependencyManager.h"
#include "product/ISetupManager.h"

void CProduct::GetMutuallyDependentProductList(std::vector<CProduct*>& out, CProduct* product)
{
    CDependencyManager* deps = m_manager ? m_manager->GetDependencyManager() : nullptr;
    if (!deps || !product) return;
    for (CProduct* q : m_manager->GetProductList()) {
        if (!q || q == product || q->IsAnyVersionInstalled()) continue;
        if (!q->IsPrerequisite() && !q->IsSharedrequisite()) continue;
        if ((deps->HasPrerequisite(product, q) && deps->HasPrerequisite(q, product))
            || (deps->HasSharedRequisite(product, q) && deps->HasSharedRequisite(q, product)))
            out.push_back(q);
    }
}
