#pragma once

#include "CEntitlementList.h"
#include "CWebServiceClientReactor.h"
#include "WebServicesTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace Melverin {
namespace WebServices {
class WebServicesManager;
}
namespace WebServicesUI {
class WebServicesUIManager;
}
}  // namespace Melverin
class PnWebServicesUIObserver;
class PnWebServicesObserver;

// The desktop UI's one entry to the sign-in libraries: configures them for
// the three server environments (consumer keys and secrets: SignInKeys),
// runs the interactive sign-in, hands out the user's identity and token,
// signs URLs (with the keys of the environment the libraries talk to),
// keeps proxy credentials there and relays sign-in events to the reactors.
// One instance a process; UI thread only. Failures are false results;
// nothing is logged (tokens, secrets and signed URLs never reach the log).
class CWebServiceClient {
public:
    static CWebServiceClient* instance();
    // Takes the observers off the libraries, empties the reactor list and
    // destroys the singleton; the libraries stay up.
    static void uninitialize();

    ~CWebServiceClient();

    // Once: observers registered, the three environments configured,
    // the locale handed over and a saved sign-in restored.
    void initialize(const std::wstring& locale, const std::wstring& productLineCode);

    bool login();
    bool logout();
    bool isLoggedIn();
    bool isLoginInProgress();
    void setHostApplicationWindow(void* window);
    bool refreshToken();
    bool getAccessToken(std::wstring& token);
    int getTokenExpiryDate();
    bool getUserId(std::wstring& id);
    bool getUserInfo(std::wstring& text);
    // getUserInfo, then its entitlements (CEntitlementList); error says why not.
    bool getEntitlements(std::vector<CEntitlementList::Entitlement>& out, std::wstring& error);
    bool signRequest(const std::wstring& url, const Melverin::WebServices::RequestParam* params, int count,
                     Melverin::WebServices::HttpMethod method, Melverin::WebServices::ParsingMode mode,
                     std::wstring& signedUrl);
    bool signUrlForBrowser(const std::wstring& url, bool flag, std::wstring& signedUrl);
    // port: decimal text (a text that is not a number counts as 0).
    bool GetProxyAuthentication(const std::wstring& host, const std::wstring& port, std::wstring& user,
                                std::wstring& password);
    bool SetProxyAuthentication(const std::wstring& host, const std::wstring& port, const std::wstring& user,
                                const std::wstring& password);
    void addReactor(CWebServiceClientReactor* reactor);
    void removeReactor(CWebServiceClientReactor* reactor);

    // True for an absolute http or https URL with a host.
    static bool isValidUrl(const std::wstring& url);
    // The Windows text-to-integer reading of a port text ("80x" gives 80, "x" 0).
    static int portOf(const std::wstring& port);

private:
    CWebServiceClient();
    std::vector<CWebServiceClientReactor*> m_reactors;
    Melverin::WebServices::WebServicesManager* m_manager;
    Melverin::WebServicesUI::WebServicesUIManager* m_uiManager;
    std::unique_ptr<PnWebServicesUIObserver> m_uiObserver;
    std::unique_ptr<PnWebServicesObserver> m_observer;
};
