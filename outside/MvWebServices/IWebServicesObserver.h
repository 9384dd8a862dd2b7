#pragma once

namespace Melverin {
namespace WebServices {

// Observer of the sign-in library as the desktop UI's build has it: eight
// operations in this order. Events come on the thread that caused them.
class IWebServicesObserver {
public:
    virtual void OnLoginChanged() = 0;
    virtual void OnUserInfoChanged() = 0;
    virtual void OnConnectionChanged() = 0;
    virtual void OnAccessTokenRefreshed() = 0;
    virtual void OnAccessTokenRefreshFailed(int error) = 0;
    // Asked before a refresh the library starts by itself; false skips it.
    virtual bool OnQueryRefresh() = 0;
    virtual void OnLoginExpired() = 0;
    virtual ~IWebServicesObserver() {}
};

// The host add-in's build: eleven operations, no destructor; the first
// nine as above (the eighth and ninth tell of sign-out and of a server
// change), the tenth and eleventh of the OAuth2 token.
class IWebServicesObserver2 {
public:
    virtual void OnLoginChanged() = 0;
    virtual void OnUserInfoChanged() = 0;
    virtual void OnConnectionChanged() = 0;
    virtual void OnAccessTokenRefreshed() = 0;
    virtual void OnAccessTokenRefreshFailed(int error) = 0;
    virtual bool OnQueryRefresh() = 0;
    virtual void OnLoginExpired() = 0;
    virtual void OnLoggedOut() = 0;
    virtual void OnServerChanged() = 0;
    virtual void OnOAuth2TokenRefreshed() = 0;
    virtual void OnOAuth2TokenDiscarded() = 0;

protected:
    ~IWebServicesObserver2() = default;
};

}  // namespace WebServices
}  // namespace Melverin
