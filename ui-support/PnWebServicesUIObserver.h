#pragma once

#include "CWebServiceClientReactor.h"
#include "IWebServicesUIObserver.h"

#include <vector>

// Relays the sign-in dialog library's events to the client's reactors:
// signed in -> loggedIn, signed out -> loggedOut. Each relay walks a copy of
// the list (skipping null entries), so reactors may change the list meanwhile.
class PnWebServicesUIObserver : public Melverin::WebServicesUI::IWebServicesUIObserver {
public:
    explicit PnWebServicesUIObserver(std::vector<CWebServiceClientReactor*>* reactors) : m_reactors(reactors) {}
    void OnSignedIn() override;
    void OnSignedOut() override;
    void OnSignInFailed(int, const wchar_t*) override {}
    void OnSignInCancelled() override {}

private:
    std::vector<CWebServiceClientReactor*>* m_reactors;
};
