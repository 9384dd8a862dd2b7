#pragma once
// The page's interop object "MvSkerrow_Interop": carries out the 46 page
// functions with the UI library, the main window, the tray and the
// settings, and fires the page's events. Made by the browser window's
// channel (create) the first time the page calls the object; the object
// made last is the current instance until it is released. UI thread only.
//
// Page functions that end or crash the program (exitApp, crashAppl,
// restartComputer) serve only trusted pages (PageOrigin); for any other
// page they fail with Unavailable.
#include "MvSkerrowInterop.h"

namespace Melverin {
namespace BrowserComponents {
class CallResult;
}
}  // namespace Melverin

class MvSkerrowInteropImp : public MvSkerrow::Interop {
public:
    // The factory the main window registers under "MvSkerrow_Interop".
    static Melverin::BrowserComponents::ScriptableObject* create(Proxy* proxy, void* userData);
    // The current instance; null before the page first used the object and
    // after the current one was released.
    static MvSkerrowInteropImp* instance();

    // The page-call dispatch: the function named functionName, its
    // arguments read from params (JSON or null). Unknown names fail with
    // "Target function does not exist."; parameters that are not JSON, not
    // an object, or members of the wrong kind fail with Failure and no
    // message, without running the function.
    Melverin::BrowserComponents::CallResult invoke(Proxy* proxy, const char* functionName,
                                                   const char* params) override;

    // The page functions, in the order of the interface.
    void beginUILoad(Proxy* proxy) override;
    void endUILoad(Proxy* proxy) override;
    void crashAppl(Proxy* proxy) override;
    void exitApp(Proxy* proxy) override;
    void activateWindow(Proxy* proxy) override;
    std::string getTallyxUserId(Proxy* proxy) override;
    std::string getWorkingDirectory(Proxy* proxy) override;
    void loginNimbrel(Proxy* proxy) override;
    void logoutNimbrel(Proxy* proxy) override;
    void saveSettings(Proxy* proxy, const char* settings) override;
    std::string getSettings(Proxy* proxy) override;
    void exportSettings(Proxy* proxy) override;
    void importSettings(Proxy* proxy) override;
    double getDpiRate(Proxy* proxy) override;
    MvSkerrow::ValidationResult validateDirectory(Proxy* proxy, const char* target, const char* path) override;
    std::string selectDirectory(Proxy* proxy, const char* target, const char* oldPath) override;
    bool isLoggedIn(Proxy* proxy) override;
    bool isLoginInProgress(Proxy* proxy) override;
    bool isMorrowlineInstalled(Proxy* proxy) override;
    MvSkerrow::ProdInfo getProdInfo(Proxy* proxy) override;
    std::string signRequest(Proxy* proxy, const char* url, const char* parameters, int method,
                            int parsingMode) override;
    std::string signUrl(Proxy* proxy, const char* url, bool encoded) override;
    std::string getUserProfile(Proxy* proxy) override;
    bool isWindowVisible(Proxy* proxy) override;
    bool isWindowInForeground(Proxy* proxy) override;
    void setSysTrayIcon(Proxy* proxy, int state) override;
    void calloutSystemMenu(Proxy* proxy) override;
    void acceptPrivacyPolicy(Proxy* proxy) override;
    void completeTour(Proxy* proxy) override;
    void goTour(Proxy* proxy) override;
    std::string getErrorPageContent(Proxy* proxy) override;
    void reconnect(Proxy* proxy) override;
    void minimizeToSysTray(Proxy* proxy, bool minimizeWindow) override;
    void toggleSysTrayFunctionalItems(Proxy* proxy, bool enableItems) override;
    void toggleSysTrayAllItems(Proxy* proxy, bool enableItems) override;
    bool isUserAdmin(Proxy* proxy) override;
    std::string getOSVersion(Proxy* proxy) override;
    bool displayBalloon(Proxy* proxy, MvSkerrow::BalloonOptions options) override;
    bool isBalloonInUse(Proxy* proxy) override;
    void restartComputer(Proxy* proxy) override;
    void displayNetworkSettings(Proxy* proxy) override;
    void launchApp(Proxy* proxy, const char* launchPath) override;
    void viewLog(Proxy* proxy, const char* logPath) override;
    std::vector<std::string> getCachedNotifications(Proxy* proxy) override;
    int getSystemLCID(Proxy* proxy) override;
    bool isRebootPending(Proxy* proxy) override;

    // Events fired by the rest of the program. Each is held back while the
    // page is not loaded (debug line "...: UI is not loaded"), except the
    // setting change; a notification held back goes to the notification
    // cache instead.
    void balloonDismissed(bool withClick);
    void fireNotification(const char* notification);
    void loggedIn();
    void loggedOut();
    void notifyPostPurchase();
    void notifySettingChanged();
    void notifyWindowVisibility();
    // True when sent; false when the page is not loaded.
    bool requestExit();
    void showSettingDialog(bool showAdvancedPage, const char* invalidFields, const char* errorText);

    Proxy* proxy() const { return m_proxy; }

protected:
    explicit MvSkerrowInteropImp(Proxy* proxy);
    ~MvSkerrowInteropImp() override;

private:
    Proxy* m_proxy;
};
