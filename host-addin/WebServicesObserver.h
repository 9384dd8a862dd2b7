#pragma once

#include "IWebServicesObserver.h"

// The add-in's observer of the sign-in manager: tells the host's status bar
// when the access token or the OAuth2 token was refreshed or discarded.
class WebServicesObserver : public Melverin::WebServices::IWebServicesObserver,
                            public Melverin::WebServices::IWebServicesObserver2 {
public:
    void OnLoginChanged() override {}
    void OnUserInfoChanged() override {}
    void OnConnectionChanged() override {}
    void OnAccessTokenRefreshed() override;
    void OnAccessTokenRefreshFailed(int) override {}
    bool OnQueryRefresh() override { return true; }
    void OnLoginExpired() override {}
    void OnLoggedOut() override {}
    void OnServerChanged() override {}
    void OnOAuth2TokenRefreshed() override;
    void OnOAuth2TokenDiscarded() override;
};
