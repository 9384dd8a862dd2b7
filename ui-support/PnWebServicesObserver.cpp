/*
 * Calls out over a copied list, since adding or removing reactors invalidates iterators.
 */
#include "PnWebServicesObserver.h"

void PnWebServicesObserver::OnAccessTokenRefreshed() {
    const std::vector<CWebServiceClientReactor*> copy = *m_reactors;
    for (CWebServiceClientReactor* r : copy)
        if (r) r->tokenRefreshed();
}
