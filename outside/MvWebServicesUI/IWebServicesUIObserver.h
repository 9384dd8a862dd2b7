#pragma once

namespace Melverin {
namespace WebServicesUI {

// Observer of the sign-in dialog library: five operations in this order.
class IWebServicesUIObserver {
public:
    virtual void OnSignedIn() = 0;
    virtual void OnSignedOut() = 0;
    // The sign-in failed: the library's code (WebServicesManager::LoginWithPassword)
    // and a text for the user.
    virtual void OnSignInFailed(int error, const wchar_t* message) = 0;
    virtual void OnSignInCancelled() = 0;
    virtual ~IWebServicesUIObserver() {}
};

}  // namespace WebServicesUI
}  // namespace Melverin
