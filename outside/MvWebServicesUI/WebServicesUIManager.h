#pragma once

#include "IWebServicesUIObserver.h"

#include <string>
#include <vector>

namespace Melverin {
namespace WebServicesUI {

// The sign-in dialog library (stand-in), one a process. Login shows no
// window: the dialog's answers come from the file
// <roaming app data>/Melverin/WebServices/dialog.json, written by a test or
// a demo: {"login": "...", "password": "..."} signs in with those,
// {"cancel": true} (or no file) is the user closing the dialog. Results are
// non-zero on success.
class WebServicesUIManager {
public:
    static WebServicesUIManager* GetInstance();
    // The desktop UI's form; the host add-in's form with OAuth2 and single sign-on.
    static int Initialize();
    static int Initialize(bool oauth2, bool ssoForAllUsers);
    static int IsInitialized();
    static void Uninitialize();

    // Runs the dialog: signed in (observers: OnSignedIn), refused or failed
    // (OnSignInFailed with the reason), or cancelled (OnSignInCancelled).
    int Login();
    int Logout();
    int IsLoggedIn();
    // Signed in with a token that has not expired.
    int IsLoginValid();
    int IsLoginInProgress();
    void SetCurrentLocale(const wchar_t* locale);
    void SetHostApplicationWindow(void* window);
    void AddObserver(IWebServicesUIObserver* observer);
    void RemoveObserver(IWebServicesUIObserver* observer);

    const std::wstring& currentLocale() const { return m_locale; }
    void* hostApplicationWindow() const { return m_window; }

private:
    WebServicesUIManager() = default;
    std::vector<IWebServicesUIObserver*> m_observers;
    std::wstring m_locale;
    void* m_window = nullptr;
    bool m_inProgress = false;
};

}  // namespace WebServicesUI
}  // namespace Melverin
