// The page's events as the rest of the program fires them through the
// current interop object: held back while the page is not loaded.
#include "MvSkerrowInteropImp.h"

#include "CLogger.h"
#include "CMvSkerrowApp.h"
#include "CMvSkerrowDlg.h"
#include "CNotificationCache.h"
#include "CPageLoadState.h"
#include "CWebServiceClient.h"
#include "InteropText.h"

namespace {

void logDebug(const char* text) {
    if (CLogger* log = CLogger::instance())
        log->logDebug(text);
}

// The page counts as loaded between its endUILoad and its next beginUILoad.
bool pageLoaded(const char* notLoadedLine) {
    if (CPageLoadState::instance()->isLoaded())
        return true;
    logDebug(notLoadedLine);
    return false;
}

CMvSkerrowDlg* mainWindow() {
    CMvSkerrowApp* app = CMvSkerrowApp::instance();
    return app ? app->mainWindow() : nullptr;
}

}  // namespace

void MvSkerrowInteropImp::balloonDismissed(bool withClick) {
    logDebug("MvSkerrowInteropImp::balloonDismissed");
    if (pageLoaded("MvSkerrowInteropImp::balloonDismissed: UI is not loaded"))
        fireEvent_balloonDismissed(m_proxy, withClick, nullptr, nullptr);
}

void MvSkerrowInteropImp::fireNotification(const char* notification) {
    logDebug("MvSkerrowInteropImp::fireNotification");
    if (!pageLoaded("MvSkerrowInteropImp::fireNotification: UI is not loaded")) {
        CNotificationCache::instance()->add(notification ? notification : "");
        return;
    }
    fireEvent_newNotification(m_proxy, notification, nullptr, nullptr);
}

void MvSkerrowInteropImp::loggedIn() {
    logDebug("MvSkerrowInteropImp::loggedIn");
    if (!pageLoaded("MvSkerrowInteropImp::loggedIn: UI is not loaded"))
        return;
    std::wstring profile;
    CWebServiceClient* client = CWebServiceClient::instance();
    // Without a profile there is nothing to tell; the line says so.
    if (!client || !client->getUserInfo(profile)) {
        logDebug("MvSkerrowInteropImp::loggedIn: no user profile");
        return;
    }
    fireEvent_loggedIn(m_proxy, InteropText::utf8(profile).c_str(), nullptr, nullptr);
}

void MvSkerrowInteropImp::loggedOut() {
    logDebug("MvSkerrowInteropImp::loggedOut");
    if (pageLoaded("MvSkerrowInteropImp::loggedOut: UI is not loaded"))
        fireEvent_loggedIn(m_proxy, "", nullptr, nullptr);
}

void MvSkerrowInteropImp::notifyPostPurchase() {
    logDebug("MvSkerrowInteropImp::notifyPostPurchase");
    if (pageLoaded("MvSkerrowInteropImp::notifyPostPurchase: UI is not loaded"))
        fireEvent_notifyPostPurchase(m_proxy, nullptr, nullptr);
}

void MvSkerrowInteropImp::notifySettingChanged() {
    logDebug("MvSkerrowInteropImp::notifySettingChanged");
    fireEvent_settingChanged(m_proxy, nullptr, nullptr);
}

void MvSkerrowInteropImp::notifyWindowVisibility() {
    logDebug("MvSkerrowInteropImp::notifyWindowVisibility");
    if (!pageLoaded("MvSkerrowInteropImp::notifyWindowVisibility: UI is not loaded"))
        return;
    CMvSkerrowDlg* window = mainWindow();
    fireEvent_windowVisibilityChanged(m_proxy, window && window->isVisible(), nullptr, nullptr);
}

bool MvSkerrowInteropImp::requestExit() {
    logDebug("MvSkerrowInteropImp::requestExit");
    if (!pageLoaded("MvSkerrowInteropImp::requestExit: UI is not loaded"))
        return false;
    fireEvent_requestExit(m_proxy, nullptr, nullptr);
    return true;
}

void MvSkerrowInteropImp::showSettingDialog(bool showAdvancedPage, const char* invalidFields, const char* errorText) {
    logDebug("MvSkerrowInteropImp::showSettingDialog");
    if (!pageLoaded("MvSkerrowInteropImp::showSettingDialog: UI is not loaded"))
        return;
    CMvSkerrowDlg* window = mainWindow();
    if (!window)
        return;
    // Show/hide tells the page first when the window was hidden.
    window->ShowHide(false);
    fireEvent_showSettingDialog(m_proxy, showAdvancedPage, invalidFields, errorText, nullptr, nullptr);
}
