/*
 * Implements the add-in's commands as plain functions that registerAll hands to the host: a
 * handler that runs the command and, where the command has a state, an update function that sets
 * its check mark or enabled state. Product and single sign-on choices are kept in the add-in
 * object and wait for a restart, while the OAuth2 switch goes straight to the sign-in library.
 * Information commands fetch and show their data at once. Token commands run their checks first
 * and then leave the work to a worker slot of the add-in object, started by a timer.
 */
#include "AddInCommands.h"

#include "CThrenicApplication.h"
#include "CThrenicWebServicesManager.h"
#include "CThrenicWebServicesManagerImp.h"
#include "SizeText.h"
#include "WebServicesManager.h"
#include "WebServicesUIManager.h"
#include "XmlNavigator.h"

#include <QTimer>

#include <cstdint>

using Melverin::WebServices::WebServicesManager;
using Melverin::WebServices::WebServicesPrivate;
using Melverin::WebServicesUI::WebServicesUIManager;

namespace {

// Creates the add-in object when there is none yet, so a call has an effect even where the result
// is dropped, as in the token commands.
CThrenicWebServicesManagerImp* addIn() { return CThrenicWebServicesManager::GetInstance()->imp(); }
WebServicesManager* signIn() { return WebServicesManager::GetInstance(); }

// The wide copy of the text is a temporary that lives until the call returns, so its pointer must
// not be kept beyond the dialog.
void info(const QString& text, const wchar_t* caption) {
    CThrenicApplication::ShowTaskDialog(nullptr, text.toStdWString().c_str(), caption);
}
void error(const wchar_t* text, const wchar_t* caption) {
    CThrenicApplication::ShowTaskDialog(nullptr, text, caption, CThrenicApplication::IconError);
}

// True only for OK. Cancel leaves the changed setting in the add-in object, which writes it to the
// workspace at shutdown, so the change then waits for the next start.
bool askRestart() {
    return CThrenicApplication::ShowTaskDialog(nullptr, L"You need to restart Threnic for this change to take effect.",
                                               L"Do you want to restart Threnic now?",
                                               CThrenicApplication::IconInformation,
                                               CThrenicApplication::ButtonOk | CThrenicApplication::ButtonCancel,
                                               CThrenicApplication::ButtonOk) == CThrenicApplication::ResultOk;
}

// Choosing the current product again does nothing, so it brings no restart question. The new
// number is stored before the question because the sign-in configurations are built from it only
// in Initialize, after the value saved at shutdown has been read back.
void selectProduct(CThrenicCommand* command, int product) {
    if (!command || addIn()->currentProduct() == product) return;
    addIn()->setCurrentProduct(product);
    if (askRestart()) CThrenicApplication::GetInstance()->QuitAndRestart();
}

// The handlers receive nothing but the command, so the product number is built into the function:
// product<3> and productUpdate<3> both stand for product 3. The number is the one later passed to
// ProductTable.
template <int N>
void product(CThrenicCommand* command) {
    selectProduct(command, N);
}
template <int N>
bool productUpdate(CThrenicCommand* command) {
    // Compares with the stored choice, so the mark moves to the new product even when the restart
    // was declined.
    if (command) command->SetChecked(addIn()->currentProduct() == N);
    return true;
}

// Signs in when there is no valid sign-in; false when that did not work.
bool ensureSignedIn() {
    WebServicesUIManager* ui = WebServicesUIManager::GetInstance();
    // The sign-in is started only when the current one is not valid; a valid one ends the test at
    // its first half.
    return ui->IsLoginValid() || ui->Login();
}

// Reads one text through any getter of this signature, which lets the five user fields share one
// buffer routine. The buffer starts zeroed, so a getter that writes nothing yields an empty text,
// and its last element is set to the end mark, so at most 259 characters are read.
QString field(int (WebServicesManager::*get)(wchar_t*, int)) {
    wchar_t buffer[260] = {0};
    (signIn()->*get)(buffer, 260);
    buffer[259] = L'\0';
    return QString::fromWCharArray(buffer);
}

void showUserInfo(CThrenicCommand*) {
    if (!ensureSignedIn()) return;
    CThrenicApplication* host = CThrenicApplication::GetInstance();
    // The wait cursor starts after the sign-in, which may need the user, and ends before the
    // result dialog opens.
    host->BeginWaitCursor();
    const QString login = field(&WebServicesManager::GetLoginUserName), id = field(&WebServicesManager::GetUserId),
                  email = field(&WebServicesManager::GetUserEmail), first = field(&WebServicesManager::GetUserFirstName),
                  last = field(&WebServicesManager::GetUserLastName);
    // Both start at zero, so the text has defined figures even if the quota call fills in nothing;
    // its result is not looked at.
    int64_t total = 0, used = 0;
    signIn()->GetCloudStorageQuota(&total, &used);
    // All seven values go in with one arg call, so a "%1" inside a user's name is not taken for a
    // place marker. The order of the arguments follows the numbers: email is fifth, after the last
    // name.
    const QString text = QStringLiteral("Login name: %1\nUser id: %2\nFirst name: %3\nLast name: %4\nEmail: %5\n\nTotal "
                                        "storage quota: %6\nUsed storage quota: %7")
                             .arg(login, id, first, last, email, SizeText(total), SizeText(used));
    host->EndWaitCursor();
    info(text, L"User Information");
}

void showEntitlementInfo(CThrenicCommand*) {
    if (!ensureSignedIn()) return;
    CThrenicApplication* host = CThrenicApplication::GetInstance();
    host->BeginWaitCursor();
    wchar_t* document = nullptr;
    signIn()->GetUserInfo(&document);
    const QString text = document ? QString::fromWCharArray(document) : QString();
    // The document was allocated for the caller; it is copied into text first and then released
    // here. A null pointer gives an empty text.
    delete[] document;
    XmlNavigator navigator;
    // Falls back to the whole answer when it can't be read as XML, so the user still sees what the
    // service sent.
    const QString shown = navigator.setContent(text) ? navigator.elementText(QStringLiteral("EntitlementList")) : text;
    host->EndWaitCursor();
    info(shown, L"User Entitlement Information");
}

// Unlike the two commands above, this one reports a missing sign-in instead of starting one.
void showLoginSessionInfo(CThrenicCommand*) {
    if (!signIn()->IsLoggedIn()) {
        info(QStringLiteral("You are not logged in currently."), L"Login Session Information");
        return;
    }
    wchar_t* text = WebServicesPrivate::GetLoginInfo();
    const QString shown = text ? QString::fromWCharArray(text) : QString();
    delete[] text;
    info(shown, L"Login Session Information");
}

// The checks of the token commands; true when the work may start.
bool tokenChecks(const wchar_t* caption, bool oauth2) {
    if (!signIn()->IsLoggedIn()) {
        error(L"You are not logged in currently.", caption);
        return false;
    }
    // The order matters for the message: a missing sign-in is reported before an expired one, and
    // the OAuth2 switch is looked at last. The first failed check ends the function, so the user
    // gets one dialog.
    if (signIn()->IsLoginExpired()) {
        error(L"Your login session has expired. Please login again.", caption);
        return false;
    }
    if (oauth2 && !signIn()->IsOAuth2Enabled()) {
        error(L"OAuth2 is not enabled currently.", caption);
        return false;
    }
    return true;
}

void startWorker(const wchar_t* status, void (CThrenicWebServicesManagerImp::*worker)()) {
    CThrenicApplication::GetInstance()->GetMainFrame()->SetStatusText(status);
    CThrenicWebServicesManagerImp* object = addIn();
    // The delay lets the handler return to the event loop, which can then draw the status text
    // before the worker occupies the thread. With the add-in object as context, the call is
    // dropped if that object is destroyed first.
    QTimer::singleShot(100, object, worker);
}

void refreshToken(CThrenicCommand*) {
    addIn();
    if (tokenChecks(L"Refresh Token Error", false))
        startWorker(L"Refreshing token...", &CThrenicWebServicesManagerImp::RefreshTokenWorker);
}

void refreshOAuth2Token(CThrenicCommand*) {
    addIn();
    if (tokenChecks(L"Refresh OAuth2 Token Error", true))
        startWorker(L"Refreshing OAuth2 token...", &CThrenicWebServicesManagerImp::RefreshOAuth2TokenWorker);
}

void validateOAuth2Token(CThrenicCommand*) {
    addIn();
    if (tokenChecks(L"Validate OAuth2 Token Error", true))
        startWorker(L"Validating OAuth2 token...", &CThrenicWebServicesManagerImp::ValidateOAuth2TokenWorker);
}

// Takes effect at once in the sign-in library and asks for no restart; shutdown reads the state
// back from there to save it.
void enableOAuth2(CThrenicCommand*) { signIn()->EnableOAuth2(!signIn()->IsOAuth2Enabled()); }

bool enableOAuth2Update(CThrenicCommand* command) {
    if (command) {
        command->SetChecked(signIn()->IsOAuth2Enabled() != 0);
        command->SetEnabled(CThrenicApplication::GetInstance()->IsWebServicesEnabled());
    }
    return true;
}

// Shared by the two OAuth2 token commands. They are greyed out when the switch is off, and
// tokenChecks tests it again when the command runs.
bool oauth2CommandUpdate(CThrenicCommand* command) {
    if (command)
        command->SetEnabled(CThrenicApplication::GetInstance()->IsWebServicesEnabled() && signIn()->IsOAuth2Enabled());
    return true;
}

// Flips the state the library is running with and stores the result in the add-in object, from
// where shutdown saves it and the next Initialize applies it.
void enableSso(CThrenicCommand*) {
    addIn()->setSsoForAllUsers(!signIn()->IsSSOEnabledForAllUsers());
    if (askRestart()) CThrenicApplication::GetInstance()->QuitAndRestart();
}

bool enableSsoUpdate(CThrenicCommand* command) {
    if (command) command->SetChecked(signIn()->IsSSOEnabledForAllUsers() != 0);
    return true;
}

}  // namespace

// A null update function marks a command without a check mark or enabled state of its own here.
// The template numbers must keep matching the products named in the command strings.
void AddInCommands::registerAll() {
    CThrenicCommandManager* commands = CThrenicApplication::GetInstance()->GetCommandManager();
    commands->SetCommandHandler(L"ThrenicWebServices.ProductThrenic", product<1>, productUpdate<1>);
    commands->SetCommandHandler(L"ThrenicWebServices.ProductTessary", product<2>, productUpdate<2>);
    commands->SetCommandHandler(L"ThrenicWebServices.ProductPlinthic", product<3>, productUpdate<3>);
    commands->SetCommandHandler(L"ThrenicWebServices.ProductGavelin", product<4>, productUpdate<4>);
    commands->SetCommandHandler(L"ThrenicWebServices.ProductVistrel", product<5>, productUpdate<5>);
    commands->SetCommandHandler(L"ThrenicWebServices.ShowUserInfo", showUserInfo, nullptr);
    commands->SetCommandHandler(L"ThrenicWebServices.ShowEntitlementInfo", showEntitlementInfo, nullptr);
    commands->SetCommandHandler(L"ThrenicWebServices.ShowLoginSessionInfo", showLoginSessionInfo, nullptr);
    commands->SetCommandHandler(L"ThrenicWebServices.RefreshToken", refreshToken, nullptr);
    commands->SetCommandHandler(L"ThrenicWebServices.EnableOAuth2", enableOAuth2, enableOAuth2Update);
    commands->SetCommandHandler(L"ThrenicWebServices.RefreshOAuth2Token", refreshOAuth2Token, oauth2CommandUpdate);
    commands->SetCommandHandler(L"ThrenicWebServices.ValidateOAuth2Token", validateOAuth2Token, oauth2CommandUpdate);
    commands->SetCommandHandler(L"ThrenicWebServices.EnableSSOForAllUsers", enableSso, enableSsoUpdate);
}
