#pragma once
// The interface of the page's one interop object, "MvSkerrow_Interop": its
// 46 page functions in the order the page-call dispatch compares their
// names, and the static functions that fire the page's eight events
// ("MvSkerrow_Interop." and the event's name) through a proxy. Every page
// function gets the calling proxy first; texts are UTF-8. A page function
// that cannot do its work raises Melverin::BrowserComponents::Exception
// with status Unavailable and no message.
#include "BalloonOptions.h"
#include "ErrorStatus.h"
#include "MvSkerrowScriptableObject.h"
#include "ProdInfo.h"
#include "ValidationResult.h"

#include <functional>
#include <string>
#include <vector>

namespace Melverin {
namespace BrowserComponents {
class JsonRpcProxy;
}
}  // namespace Melverin

namespace MvSkerrow {

class Interop : public ScriptableObject {
public:
    using Proxy = Melverin::BrowserComponents::JsonRpcProxy;
    // Event callbacks; either may be empty (then no target is sent).
    using Done = std::function<void()>;
    using Failed = std::function<void(Melverin::BrowserComponents::ErrorStatus status, const char* message)>;

    virtual void beginUILoad(Proxy* proxy) = 0;
    virtual void endUILoad(Proxy* proxy) = 0;
    virtual void crashAppl(Proxy* proxy) = 0;
    virtual void exitApp(Proxy* proxy) = 0;
    virtual void activateWindow(Proxy* proxy) = 0;
    virtual std::string getTallyxUserId(Proxy* proxy) = 0;
    virtual std::string getWorkingDirectory(Proxy* proxy) = 0;
    virtual void loginNimbrel(Proxy* proxy) = 0;
    virtual void logoutNimbrel(Proxy* proxy) = 0;
    virtual void saveSettings(Proxy* proxy, const char* settings) = 0;
    virtual std::string getSettings(Proxy* proxy) = 0;
    virtual void exportSettings(Proxy* proxy) = 0;
    virtual void importSettings(Proxy* proxy) = 0;
    virtual double getDpiRate(Proxy* proxy) = 0;
    virtual ValidationResult validateDirectory(Proxy* proxy, const char* target, const char* path) = 0;
    virtual std::string selectDirectory(Proxy* proxy, const char* target, const char* oldPath) = 0;
    virtual bool isLoggedIn(Proxy* proxy) = 0;
    virtual bool isLoginInProgress(Proxy* proxy) = 0;
    virtual bool isMorrowlineInstalled(Proxy* proxy) = 0;
    virtual ProdInfo getProdInfo(Proxy* proxy) = 0;
    virtual std::string signRequest(Proxy* proxy, const char* url, const char* parameters, int method,
                                    int parsingMode) = 0;
    virtual std::string signUrl(Proxy* proxy, const char* url, bool encoded) = 0;
    virtual std::string getUserProfile(Proxy* proxy) = 0;
    virtual bool isWindowVisible(Proxy* proxy) = 0;
    virtual bool isWindowInForeground(Proxy* proxy) = 0;
    virtual void setSysTrayIcon(Proxy* proxy, int state) = 0;
    virtual void calloutSystemMenu(Proxy* proxy) = 0;
    virtual void acceptPrivacyPolicy(Proxy* proxy) = 0;
    virtual void completeTour(Proxy* proxy) = 0;
    virtual void goTour(Proxy* proxy) = 0;
    // The page function "getErrorPageResource".
    virtual std::string getErrorPageContent(Proxy* proxy) = 0;
    virtual void reconnect(Proxy* proxy) = 0;
    virtual void minimizeToSysTray(Proxy* proxy, bool minimizeWindow) = 0;
    virtual void toggleSysTrayFunctionalItems(Proxy* proxy, bool enableItems) = 0;
    virtual void toggleSysTrayAllItems(Proxy* proxy, bool enableItems) = 0;
    virtual bool isUserAdmin(Proxy* proxy) = 0;
    virtual std::string getOSVersion(Proxy* proxy) = 0;
    virtual bool displayBalloon(Proxy* proxy, BalloonOptions options) = 0;
    virtual bool isBalloonInUse(Proxy* proxy) = 0;
    virtual void restartComputer(Proxy* proxy) = 0;
    virtual void displayNetworkSettings(Proxy* proxy) = 0;
    virtual void launchApp(Proxy* proxy, const char* launchPath) = 0;
    virtual void viewLog(Proxy* proxy, const char* logPath) = 0;
    virtual std::vector<std::string> getCachedNotifications(Proxy* proxy) = 0;
    virtual int getSystemLCID(Proxy* proxy) = 0;
    virtual bool isRebootPending(Proxy* proxy) = 0;

    // The page's events, sent without waiting through proxy. Parameters:
    // null for requestExit, notifyPostPurchase and settingChanged, else an
    // object of the named members, written compactly. False when the call
    // could not be sent (onError has then run).
    static bool fireEvent_requestExit(Proxy* proxy, Done onComplete, Failed onError);
    static bool fireEvent_loggedIn(Proxy* proxy, const char* profileXml, Done onComplete, Failed onError);
    static bool fireEvent_showSettingDialog(Proxy* proxy, bool showAdvancedPage, const char* invalidFields,
                                            const char* errorText, Done onComplete, Failed onError);
    static bool fireEvent_windowVisibilityChanged(Proxy* proxy, bool isWindowVisible, Done onComplete,
                                                  Failed onError);
    static bool fireEvent_notifyPostPurchase(Proxy* proxy, Done onComplete, Failed onError);
    static bool fireEvent_balloonDismissed(Proxy* proxy, bool withClick, Done onComplete, Failed onError);
    static bool fireEvent_newNotification(Proxy* proxy, const char* notificationJson, Done onComplete,
                                          Failed onError);
    static bool fireEvent_settingChanged(Proxy* proxy, Done onComplete, Failed onError);

    // The event's parameter text as fireEvent_* sends it (for tests and the
    // fire functions): compact JSON with a line feed.
    static std::string eventParams(const Json::Value& params);
};

}  // namespace MvSkerrow
