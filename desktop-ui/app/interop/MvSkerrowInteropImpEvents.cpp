// The page's events as the rest of the program fires them through the
// current interop object: held back while the page is not loaded.
#include "MvSkerrowInteropImp.h"

#include "CMvSkerrowApp.h"
#include "CMvSkerrowDlg.h"
#include "CNotificationCache.h"
#include "CPageLoadState.h"
#include "CWebServiceClient.h"
#include "InteropLog.h"
#include "InteropText.h"

namespace {

// The page counts as loaded between its endUILoad and its next beginUILoad.
bool pageLoaded(const char* notLoadedLine) {
    if (CPageLoadState::instance()->isLoaded())
        return true;
    InteropLog::debug(notLoadedLine);
    return false;
}

CMvSkerrowDlg* mainWindow() {
    CMvSkerrowApp* app = CMvSkerrowApp::instance();
    return app ? app->mainWindow() : nullptr;
}

}  // namespace

void MvSkerrowInteropImp::balloonDismissed(bool withClick) {
    InteropLog::debug("MvSkerrowInteropImp::balloonDismissed");
    if (pageLoaded("MvSkerrowInteropImp::balloonDismissed: UI is not loaded"))
        fireEvent_balloonDismissed(m_proxy, withClick, nullptr, nullptr);
}

void MvSkerrowInteropImp::fireNotification(const char* notification) {
    InteropLog::debug("MvSkerrowInteropImp::fireNotification");
    if (!pageLoaded("MvSkerrowInteropImp::fireNotification: UI is not loaded")) {
        CNotificationCache::instance()->add(notification ? notification : "");
        return;
    }
    fireEvent_newNotification(m_proxy, notification, nullptr, nullptr);
}

void MvSkerrowInteropImp::loggedIn() {
    InteropLog::debug("MvSkerrowInteropImp::loggedIn");
    if (!pageLoaded("MvSkerrowInteropImp::loggedIn: UI is not loaded"))
        return;
    std::wstring profile;
    CWebServiceClient* client = CWebServiceClient::instance();
    // Without a profile there is nothing to tell; the line says so.
    if (!client || !client->getUserInfo(profile)) {
        InteropLog::debug("MvSkerrowInteropImp::loggedIn: no user profile");
        return;
    }
    fireEvent_loggedIn(m_proxy, InteropText::utf8(profile).c_str(), nullptr, nullptr);
}

void MvSkerrowInteropImp::loggedOut() {
    InteropLog::debug("MvSkerrowInteropImp::loggedOut");
    if (pageLoaded("MvSkerrowInteropImp::loggedOut: UI is not loaded"))
        fireEvent_loggedIn(m_proxy, "", nullptr, nullptr);
}

void MvSkerrowInteropImp::notifyPostPurchase() {
    InteropLog::debug("MvSkerrowInteropImp::notifyPostPurchase");
    if (pageLoaded("MvSkerrowInteropImp::notifyPostPurchase: UI is not loaded"))
        fireEvent_notifyPostPurchase(m_proxy, nullptr, nullptr);
}

void MvSkerrowInteropImp::notifySettingChanged() {
    InteropLog::debug("MvSkerrowInteropImp::notifySettingChanged");
    fireEvent_settingChanged(m_proxy, nullptr, nullptr);
}

void MvSkerrowInteropImp::notifyWindowVisibility() {
    InteropLog::debug("MvSkerrowInteropImp::notifyWindowVisibility");
    if (!pageLoaded("MvSkerrowInteropImp::notifyWindowVisibility: UI is not loaded"))
        return;
    CMvSkerrowDlg* window = mainWindow();
    fireEvent_windowVisibilityChanged(m_proxy, window && window->isVisible(), nullptr, nullptr);
}

bool MvSkerrowInteropImp::requestExit() {
    InteropLog::debug("MvSkerrowInteropImp::requestExit");
    if (!pageLoaded("MvSkerrowInteropImp::requestExit: UI is not loaded"))
        return false;
    fireEvent_requestExit(m_proxy, nullptr, nullptr);
    return true;
}

void MvSkerrowInteropImp::showSettingDialog(bool showAdvancedPage, const char* invalidFields, const char* errorText) {
    InteropLog::debug("MvSkerrowInteropImp::showSettingDialog");
    if (!pageLoaded("MvSkerrowInteropImp::showSettingDialog: UI is not loaded"))
        return;
    CMvSkerrowDlg* window = mainWindow();
    if (!window)
        return;
    // Show/hide tells the page first when the window was hidden.
    window->ShowHide(false);
    fireEvent_showSettingDialog(m_proxy, showAdvancedPage, invalidFields, errorText, nullptr, nullptr);
}
