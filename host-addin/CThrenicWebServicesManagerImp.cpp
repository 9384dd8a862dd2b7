/*
 * Carries the add-in from start to close. Initialize reads the workspace settings, starts the
 * sign-in libraries with them, registers the observers and restores the last sign-in; shutdown
 * takes the observers out again and writes the settings back. In between, the commands change the
 * stored product and single sign-on choice, and timers started by them call the token workers. The
 * validation worker is the one that makes its own network request, with the address and client
 * data from AddInSettings.
 */
#include "CThrenicWebServicesManagerImp.h"

#include "AddInSettings.h"
#include "CThrenicApplication.h"
#include "NetworkOperation.h"
#include "ProductTable.h"
#include "SkerrowScramble.h"
#include "TokenValidationReply.h"
#include "WebServicesManager.h"
#include "WebServicesObserver.h"
#include "WebServicesUIManager.h"

#include <QBuffer>
#include <QUrl>

using Melverin::WebServices::WebServicesConfiguration;
using Melverin::WebServices::WebServicesManager;
using Melverin::WebServicesUI::WebServicesUIManager;

namespace {
// Initialize reads and shutdown writes the same section and key names; they must change together
// or saved choices are lost.
const wchar_t* const kSection = L"/ThrenicWebServices";
constexpr int kValidationTimeoutMs = 30000;

void showError(const QString& text) {
    CThrenicApplication::ShowTaskDialog(nullptr, text.toStdWString().c_str(), L"Validate OAuth2 Token Error",
                                        CThrenicApplication::IconError);
}
}  // namespace

CThrenicWebServicesManagerImp::CThrenicWebServicesManagerImp() = default;

// The host's closing notice normally has run shutdown already. The flag keeps the destructor from
// saving the settings and closing the libraries a second time.
CThrenicWebServicesManagerImp::~CThrenicWebServicesManagerImp() {
    if (m_initialized) shutdown();
}

// A repeated call returns at once, so observers are not added twice. The steps depend on each
// other: settings come before the UI library that takes them, and the configurations before the
// sign-in is restored.
bool CThrenicWebServicesManagerImp::Initialize() {
    if (m_initialized) return true;
    CThrenicApplication* host = CThrenicApplication::GetInstance();
    CThrenicWorkspace* workspace = host->GetWorkspace();
    const int named = ProductTable::fromName(workspace->GetString(kSection, L"CurrentProduct", L""));
    // Zero means the saved name is no known product; the current value then stays, which is
    // product 1 on a fresh object.
    if (named) m_product = named;
    m_oauth2 = workspace->GetBool(kSection, L"IsOAuth2Enabled", true);
    m_sso = workspace->GetBool(kSection, L"IsSSOEnabledForAllUsers", false);
    WebServicesUIManager::Initialize(m_oauth2, m_sso);
    host->AddObserver(this);
    if (!m_observer) m_observer = new WebServicesObserver;
    // The cast picks the observer interface to register. Shutdown casts the same way, so the
    // library is given the same pointer to remove.
    WebServicesManager::GetInstance()->AddObserver(static_cast<Melverin::WebServices::IWebServicesObserver2*>(m_observer));
    WebServicesUIManager::GetInstance()->SetCurrentLocale(host->GetCurrentLocale().c_str());
    configure();
    WebServicesManager::GetInstance()->RestoreLogin();
    m_initialized = true;
    return true;
}

// Hands the library one configuration for each table row of the current product. It runs only from
// Initialize, which is why choosing another product needs a restart.
void CThrenicWebServicesManagerImp::configure() {
    for (const ProductRow& row : ProductTable::rows(m_product)) {
        WebServicesConfiguration configuration;
        configuration.SetServer(row.server);
        configuration.SetConsumerKey(row.consumerKey.c_str());
        configuration.SetConsumerSecret(row.consumerSecret.c_str());
        configuration.SetOAuth2ConsumerKey(row.oauth2Key.c_str());
        configuration.SetOAuth2ConsumerSecret(row.oauth2Secret.c_str());
        configuration.SetOAuth2AccessTokenScope(row.scope.c_str());
        configuration.SetProductLineCode(row.productLineCode.c_str());
        configuration.SetZelRelease(row.zelRelease.c_str());
        configuration.SetZelMaster(row.zelMaster.c_str());
        configuration.SetZelBuild(row.zelBuild.c_str());
        configuration.SetFeatureName(row.featureName.c_str());
        configuration.SetFeatureVersion(row.featureVersion.c_str());
        WebServicesManager::GetInstance()->SetConfiguration(configuration);
    }
}

// Runs when the host closes, or from the destructor if that did not happen.
void CThrenicWebServicesManagerImp::shutdown() {
    CThrenicApplication* host = CThrenicApplication::GetInstance();
    host->RemoveObserver(this);
    if (m_observer) {
        WebServicesManager::GetInstance()->RemoveObserver(
            static_cast<Melverin::WebServices::IWebServicesObserver2*>(m_observer));
        // Deleted only after it was removed from the library, which would otherwise hold a pointer
        // to a dead object.
        delete m_observer;
        m_observer = nullptr;
    }
    CThrenicWorkspace* workspace = host->GetWorkspace();
    workspace->SetString(kSection, L"CurrentProduct", ProductTable::name(m_product).c_str());
    // The OAuth2 state comes from the library because its command switches it there, leaving
    // m_oauth2 at the value read at start. The single sign-on choice is the reverse: the command
    // changes m_sso, and the library keeps the old state until the restart.
    workspace->SetBool(kSection, L"IsOAuth2Enabled", WebServicesManager::GetInstance()->IsOAuth2Enabled() != 0);
    workspace->SetBool(kSection, L"IsSSOEnabledForAllUsers", m_sso);
    WebServicesUIManager::Uninitialize();
    m_initialized = false;
}

void CThrenicWebServicesManagerImp::RefreshTokenWorker() { WebServicesManager::GetInstance()->RefreshToken(true); }

void CThrenicWebServicesManagerImp::RefreshOAuth2TokenWorker() {
    WebServicesManager::GetInstance()->RefreshOAuth2Token(true);
}

// Posts the access token with the client's identifier and secret to the validation service and
// shows the answer or one error dialog. The call blocks for up to 30 seconds, hence the wait
// cursor.
void CThrenicWebServicesManagerImp::ValidateOAuth2TokenWorker() {
    CThrenicApplication* host = CThrenicApplication::GetInstance();
    host->BeginWaitCursor();
    // Room for the longest token the sign-in library hands out, and its end.
    constexpr int kTokenChars = 4097;
    wchar_t token[kTokenChars] = {0};
    WebServicesManager::GetInstance()->GetOAuth2AccessToken(token, kTokenChars, SkerrowScramble, false);
    // Each value is encoded by itself, before the form is put together. A "+" or "&" in a secret
    // would otherwise change the form: "a&b" has to travel as "a%26b" to stay one value.
    const auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    const QString body = QStringLiteral("client_id=%1").arg(encoded(AddInSettings::clientId())) +
                         QStringLiteral("&client_secret=%1").arg(encoded(AddInSettings::clientSecret())) +
                         QStringLiteral("&token=%1").arg(encoded(QString::fromWCharArray(token)));
    // The buffer is overwritten once the token has been copied into the form body.
    std::fill(std::begin(token), std::end(token), L'\0');
    NetworkRequest request;
    request.url = AddInSettings::validationBaseUrl() + QStringLiteral("/authentication/v1/validate");
    if (QUrl(request.url).scheme() != QLatin1String("https")) {
        // The client secret and the token never travel unencrypted.
        showError(QStringLiteral("OAuth2 token validation failed. Http code: 0. Http reason: . Error: The validation "
                                 "address %1 is not an HTTPS address. \nPlease try again later.")
                      .arg(AddInSettings::validationBaseUrl()));
        // This early return needs its own call to balance BeginWaitCursor; the other paths meet at
        // the end of the function.
        host->EndWaitCursor();
        return;
    }
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    QByteArray data = body.toUtf8();
    // QBuffer works on data itself, not on a copy, so the array has to stay alive and unchanged
    // until the request is done.
    QBuffer device(&data);
    NetworkOperation operation;
    NetworkReply* reply = operation.execute(request, "POST", &device, kValidationTimeoutMs, true);
    if (!reply) {
        showError(QStringLiteral("OAuth2 token validation failed. Reply object was NULL"));
    } else if (reply->error() != QNetworkReply::NoError || reply->httpStatus() != 200) {
        const QString errorText = operation.status() == 2 ? operation.errorText() : reply->errorString();
        // The reason phrase and error text are filled in by one arg call, so a "%3" sent by the
        // server is not replaced by the error text.
        showError(QStringLiteral("OAuth2 token validation failed. Http code: %1. Http reason: %2. Error: %3. \nPlease try "
                                 "again later.")
                      .arg(reply->httpStatus())
                      .arg(QString::fromUtf8(reply->reasonPhrase()), errorText));
    } else {
        // Reached only with status 200 and no network error. An empty body and an unreadable one
        // get separate messages, and neither reaches the result dialog.
        const QByteArray answer = reply->readAll();
        TokenValidationReply parsed;
        if (answer.isEmpty()) {
            showError(QStringLiteral("OAuth2 token validation failed. Response from server was empty."));
        } else if (!parsed.parse(answer)) {
            showError(QStringLiteral("OAuth2 token validation failed. Failed to parse server response."));
        } else {
            // Removes the "Validating OAuth2 token..." text that the command put in the status
            // bar.
            host->GetMainFrame()->SetStatusText(L"");
            CThrenicApplication::ShowTaskDialog(nullptr, parsed.text().toStdWString().c_str(), L"OAuth2 Token Info");
        }
    }
    // Overwrites the form body, with its secret and token, now that the request no longer needs
    // it.
    data.fill('\0');
    host->EndWaitCursor();
}
