/*
 * Puts a string-and-bool face on the two library managers, which are fetched once in the
 * constructor and used by nearly every call here. A caller gets the singleton from instance(),
 * runs initialize() and then signs in, reads identity data or signs URLs. Events travel the other
 * way: the two observers made in initialize() hold the address of m_reactors, so reactors added
 * later are reached as well. Texts come back either in fixed buffers or as allocated arrays, and
 * takeText frees the latter.
 */
#include "CWebServiceClient.h"

#include "PnWebServicesObserver.h"
#include "PnWebServicesUIObserver.h"
#include "SignInKeys.h"
#include "SkerrowScramble.h"
#include "WebServicesManager.h"

#include <vector>
#include "WebServicesUIManager.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cwctype>

using namespace Melverin;

namespace {

// Made on the first instance() call and null again after uninitialize(); nothing here locks it.
CWebServiceClient* g_client = nullptr;

// Takes ownership of an array the library allocated: copies it to out, then frees it with
// delete[]. A null text gives false and leaves out as it was, so a caller that needs an empty
// result has to clear it.
bool takeText(wchar_t* text, std::wstring& out) {
    if (!text) return false;
    out = text;
    delete[] text;
    return true;
}

}  // namespace

CWebServiceClient* CWebServiceClient::instance() {
    if (!g_client) g_client = new CWebServiceClient();
    return g_client;
}

// Harmless without an instance, since deleting null does nothing. A later instance() makes a fresh
// client, which needs initialize() and its reactors again.
void CWebServiceClient::uninitialize() {
    delete g_client;
    g_client = nullptr;
}

CWebServiceClient::CWebServiceClient()
    : m_manager(WebServices::WebServicesManager::GetInstance()),
      m_uiManager(WebServicesUI::WebServicesUIManager::GetInstance()) {
    // The library outlives this object, so a client made after uninitialize() finds it already
    // initialized and must not repeat the step.
    if (!WebServicesUI::WebServicesUIManager::IsInitialized()) WebServicesUI::WebServicesUIManager::Initialize();
}

CWebServiceClient::~CWebServiceClient() {
    // Both observers point into m_reactors, so they leave the managers before the list and the
    // observers themselves are destroyed. Either is null if initialize() never ran.
    if (m_uiObserver) m_uiManager->RemoveObserver(m_uiObserver.get());
    if (m_observer) m_manager->RemoveObserver(m_observer.get());
    // Drops the pointers only; the reactors belong to whoever added them.
    m_reactors.clear();
}

void CWebServiceClient::initialize(const std::wstring& locale, const std::wstring& productLineCode) {
    // The two observers are made together, so testing one covers both and a second call doesn't
    // register them twice. The configuration, locale and restore steps below do run again on each
    // call.
    if (!m_uiObserver) {
        m_uiObserver = std::make_unique<PnWebServicesUIObserver>(&m_reactors);
        m_uiManager->AddObserver(m_uiObserver.get());
        m_observer = std::make_unique<PnWebServicesObserver>(&m_reactors);
        m_manager->AddObserver(m_observer.get());
    }
    // The server number picks both the configuration and its key pair; signRequest later looks up
    // its keys by the same number.
    for (int server = 0; server <= 2; ++server) {
        WebServices::WebServicesConfiguration configuration;
        configuration.SetServer(server);
        configuration.SetConsumerKey(SignInKeys::consumerKey(server).toStdWString().c_str());
        configuration.SetConsumerSecret(SignInKeys::consumerSecret(server).toStdWString().c_str());
        configuration.SetProductLineCode(productLineCode.c_str());
        m_manager->SetConfiguration(configuration);
    }
    m_uiManager->SetCurrentLocale(locale.c_str());
    // Comes last, so that the observers, configurations and locale are in place for whatever the
    // restore sets off.
    m_manager->RestoreLogin();
}

bool CWebServiceClient::login() { return m_uiManager->Login() != 0; }
bool CWebServiceClient::logout() { return m_uiManager->Logout() != 0; }
bool CWebServiceClient::isLoggedIn() { return m_uiManager->IsLoggedIn() != 0; }
bool CWebServiceClient::isLoginInProgress() { return m_uiManager->IsLoginInProgress() != 0; }
void CWebServiceClient::setHostApplicationWindow(void* window) { m_uiManager->SetHostApplicationWindow(window); }
bool CWebServiceClient::refreshToken() { return m_manager->RefreshToken(false) != 0; }

bool CWebServiceClient::getAccessToken(std::wstring& token) {
    // Room for the longest token the sign-in library hands out, and its end.
    constexpr int kTokenChars = 4097;
    // Kept on the heap because of its size, and zero-filled so that it reads as an empty text if
    // nothing is written to it.
    std::vector<wchar_t> buffer(kTokenChars, L'\0');
    // On failure token keeps its earlier value, unlike getUserId, which clears its result.
    if (!m_manager->GetAccessToken(buffer.data(), kTokenChars)) return false;
    token = buffer.data();
    return true;
}

int CWebServiceClient::getTokenExpiryDate() { return static_cast<int>(m_manager->GetTokenExpiryDate()); }

bool CWebServiceClient::getUserId(std::wstring& id) {
    wchar_t buffer[260] = {};
    if (!m_manager->GetUserId(buffer, 260)) {
        id.clear();
        return false;
    }
    id = buffer;
    return true;
}

bool CWebServiceClient::getUserInfo(std::wstring& text) {
    wchar_t* info = nullptr;
    const bool ok = m_manager->GetUserInfo(&info) != 0;
    // The array is taken whatever ok says, so it is freed on failure too. The return value is the
    // manager's own answer and doesn't tell whether a text came with it.
    if (!takeText(info, text)) text.clear();
    return ok;
}

bool CWebServiceClient::getEntitlements(std::vector<CEntitlementList::Entitlement>& out, std::wstring& error) {
    std::wstring document;
    // A failed fetch empties out and sets error here; after a successful one, parse alone decides
    // the result and fills both.
    if (!getUserInfo(document)) {
        out.clear();
        error = L"the user's document cannot be fetched";
        return false;
    }
    return CEntitlementList::parse(document, out, error);
}

bool CWebServiceClient::isValidUrl(const std::wstring& url) {
    const QUrl parsed(QString::fromStdWString(url), QUrl::StrictMode);
    return parsed.isValid() && (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

// False when the URL is not acceptable or the library returns null; signedUrl is then unchanged.
bool CWebServiceClient::signRequest(const std::wstring& url, const WebServices::RequestParam* params, int count,
                                    WebServices::HttpMethod method, WebServices::ParsingMode mode,
                                    std::wstring& signedUrl) {
    if (!isValidUrl(url)) return false;
    // Signed with the keys of the environment the libraries talk to.
    const int server = m_manager->GetActiveServer();
    const std::wstring key = SignInKeys::consumerKey(server).toStdWString();
    const std::wstring secret = SignInKeys::consumerSecret(server).toStdWString();
    return takeText(m_manager->SignRequest(url.c_str(), params, count, method, mode, key.c_str(), secret.c_str(),
                                           SkerrowScramble),
                    signedUrl);
}

// The result is held in a local and must itself pass isValidUrl before signedUrl is touched, so a
// caller never receives a signed text that is not an http or https URL.
bool CWebServiceClient::signUrlForBrowser(const std::wstring& url, bool flag, std::wstring& signedUrl) {
    if (!isValidUrl(url)) return false;
    std::wstring result;
    if (!takeText(m_manager->SignUrlForBrowser(url.c_str(), flag, SkerrowScramble), result) || !isValidUrl(result))
        return false;
    signedUrl = result;
    return true;
}

// Skips leading white space, takes one optional sign, then reads digits up to the first other
// character. " 80x" goes 8, 80 and stops at x; "-5" gives -5, as no port range is applied.
int CWebServiceClient::portOf(const std::wstring& port) {
    size_t i = 0;
    while (i < port.size() && std::iswspace(port[i])) ++i;
    bool negative = false;
    if (i < port.size() && (port[i] == L'-' || port[i] == L'+')) negative = port[i++] == L'-';
    long long value = 0;
    for (; i < port.size() && port[i] >= L'0' && port[i] <= L'9'; ++i) {
        value = value * 10 + (port[i] - L'0');
        // Checked after each digit, so value never grows far enough to overflow long long.
        // "2147483647" still passes, "2147483648" gives 0.
        if (value > 0x7FFFFFFF) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

bool CWebServiceClient::GetProxyAuthentication(const std::wstring& host, const std::wstring& port, std::wstring& user,
                                               std::wstring& password) {
    // The sizes passed on count characters, not bytes. user and password are assigned only after
    // success, so a failed lookup leaves them alone.
    wchar_t userBuffer[514] = {}, passwordBuffer[514] = {};
    if (!m_manager->GetProxyAuthentication(host.c_str(), portOf(port), userBuffer, 514, passwordBuffer, 514,
                                           SkerrowScramble))
        return false;
    user = userBuffer;
    password = passwordBuffer;
    return true;
}

bool CWebServiceClient::SetProxyAuthentication(const std::wstring& host, const std::wstring& port,
                                               const std::wstring& user, const std::wstring& password) {
    // Reads the port through portOf just as the lookup does, so "8080" and " 8080" name the same
    // entry.
    return m_manager->SetProxyAuthentication(host.c_str(), portOf(port), user.c_str(), password.c_str(),
                                             SkerrowScramble) != 0;
}

void CWebServiceClient::addReactor(CWebServiceClientReactor* reactor) {
    // No check for duplicates: a reactor added twice is called twice per event. The pointer is not
    // owned, so the reactor must be removed before it is destroyed.
    if (reactor) m_reactors.push_back(reactor);
}

void CWebServiceClient::removeReactor(CWebServiceClientReactor* reactor) {
    const auto it = std::find(m_reactors.begin(), m_reactors.end(), reactor);
    // Erases the first match only, so each add needs its own remove; an unknown or null pointer
    // changes nothing.
    if (reactor && it != m_reactors.end()) m_reactors.erase(it);
}
