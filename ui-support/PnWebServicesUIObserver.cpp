/*
 * Turns sign-in and sign-out into reactor calls; a reactor removed midway is still called for that
 * event.
 */
#include "PnWebServicesUIObserver.h"

void PnWebServicesUIObserver::OnSignedIn() {
    const std::vector<CWebServiceClientReactor*> copy = *m_reactors;
    for (CWebServiceClientReactor* r : copy)
        if (r) r->loggedIn();
}

void PnWebServicesUIObserver::OnSignedOut() {
    const std::vector<CWebServiceClientReactor*> copy = *m_reactors;
    for (CWebServiceClientReactor* r : copy)
        if (r) r->loggedOut();
}
