#pragma once

#include "CWebServiceClientReactor.h"
#include "IWebServicesObserver.h"

#include <vector>

// Relays the sign-in library's "access token refreshed" to the client's
// reactors (tokenRefreshed), walking a copy of the list; agrees to every
// refresh the library asks about; the other events are left alone.
class PnWebServicesObserver : public Melverin::WebServices::IWebServicesObserver {
public:
    explicit PnWebServicesObserver(std::vector<CWebServiceClientReactor*>* reactors) : m_reactors(reactors) {}
    void OnLoginChanged() override {}
    void OnUserInfoChanged() override {}
    void OnConnectionChanged() override {}
    void OnAccessTokenRefreshed() override;
    void OnAccessTokenRefreshFailed(int) override {}
    bool OnQueryRefresh() override { return true; }
    void OnLoginExpired() override {}

private:
    std::vector<CWebServiceClientReactor*>* m_reactors;
};
