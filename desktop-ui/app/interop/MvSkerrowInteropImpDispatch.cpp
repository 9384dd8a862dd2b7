// The page-call dispatch of the interop object: its table of page functions,
// in the order of MvSkerrow::Interop, each reading its arguments by name and
// kind and encoding its result.
#include "MvSkerrowInteropImp.h"

#include "PageCallRunner.h"

using MvSkerrow::PageCallArguments;
using MvSkerrow::PageCallRunner;
using Melverin::BrowserComponents::CallResult;
using Melverin::BrowserComponents::JsonRpcProxy;
using Result = PageCallRunner::Result;

namespace {

MvSkerrowInteropImp* self(MvSkerrow::ScriptableObject* object) {
    return static_cast<MvSkerrowInteropImp*>(object);
}

Json::Value listOf(const std::vector<std::string>& texts) {
    Json::Value out(Json::arrayValue);
    for (const std::string& t : texts)
        out.append(t);
    return out;
}

}  // namespace

// One table entry: name, the arguments read into locals, then the call.
#define PAGE_FUNCTION(NAME, READ, CALL)                                                          \
    {NAME, [](MvSkerrow::ScriptableObject* object, JsonRpcProxy* p,                               \
              PageCallArguments& a) -> PageCallRunner::Thunk {                                    \
         MvSkerrowInteropImp* o = self(object);                                                   \
         (void)a;                                                                                 \
         READ;                                                                                    \
         return [=]() -> Result { CALL; };                                                        \
     }}
#define NONE(EXPR) \
    EXPR;          \
    return Result()
#define VALUE(EXPR) return Result(Json::Value(EXPR))

namespace {

const PageCallRunner::Entry kTable[] = {
    PAGE_FUNCTION("beginUILoad", , NONE(o->beginUILoad(p))),
    PAGE_FUNCTION("endUILoad", , NONE(o->endUILoad(p))),
    PAGE_FUNCTION("crashAppl", , NONE(o->crashAppl(p))),
    PAGE_FUNCTION("exitApp", , NONE(o->exitApp(p))),
    PAGE_FUNCTION("activateWindow", , NONE(o->activateWindow(p))),
    PAGE_FUNCTION("getTallyxUserId", , VALUE(o->getTallyxUserId(p))),
    PAGE_FUNCTION("getWorkingDirectory", , VALUE(o->getWorkingDirectory(p))),
    PAGE_FUNCTION("loginNimbrel", , NONE(o->loginNimbrel(p))),
    PAGE_FUNCTION("logoutNimbrel", , NONE(o->logoutNimbrel(p))),
    PAGE_FUNCTION("saveSettings", const char* settings = a.text("settings"), NONE(o->saveSettings(p, settings))),
    PAGE_FUNCTION("getSettings", , VALUE(o->getSettings(p))),
    PAGE_FUNCTION("exportSettings", , NONE(o->exportSettings(p))),
    PAGE_FUNCTION("importSettings", , NONE(o->importSettings(p))),
    PAGE_FUNCTION("getDpiRate", , VALUE(o->getDpiRate(p))),
    PAGE_FUNCTION("validateDirectory", const char* target = a.text("target"); const char* path = a.text("path"),
                  return Result(o->validateDirectory(p, target, path).toJson())),
    PAGE_FUNCTION("selectDirectory", const char* target = a.text("target"); const char* oldPath = a.text("oldPath"),
                  VALUE(o->selectDirectory(p, target, oldPath))),
    PAGE_FUNCTION("isLoggedIn", , VALUE(o->isLoggedIn(p))),
    PAGE_FUNCTION("isLoginInProgress", , VALUE(o->isLoginInProgress(p))),
    PAGE_FUNCTION("isMorrowlineInstalled", , VALUE(o->isMorrowlineInstalled(p))),
    PAGE_FUNCTION("getProdInfo", , return Result(o->getProdInfo(p).toJson())),
    PAGE_FUNCTION("signRequest",
                  const char* url = a.text("url"); const char* parameters = a.text("parameters");
                  const int method = a.integer("method"); const int parsingMode = a.integer("parsingMode"),
                  VALUE(o->signRequest(p, url, parameters, method, parsingMode))),
    PAGE_FUNCTION("signUrl", const char* url = a.text("url"); const bool encoded = a.boolean("encoded"),
                  VALUE(o->signUrl(p, url, encoded))),
    PAGE_FUNCTION("getUserProfile", , VALUE(o->getUserProfile(p))),
    PAGE_FUNCTION("isWindowVisible", , VALUE(o->isWindowVisible(p))),
    PAGE_FUNCTION("isWindowInForeground", , VALUE(o->isWindowInForeground(p))),
    PAGE_FUNCTION("setSysTrayIcon", const int state = a.integer("state"), NONE(o->setSysTrayIcon(p, state))),
    PAGE_FUNCTION("calloutSystemMenu", , NONE(o->calloutSystemMenu(p))),
    PAGE_FUNCTION("acceptPrivacyPolicy", , NONE(o->acceptPrivacyPolicy(p))),
    PAGE_FUNCTION("completeTour", , NONE(o->completeTour(p))),
    PAGE_FUNCTION("goTour", , NONE(o->goTour(p))),
    PAGE_FUNCTION("getErrorPageResource", , VALUE(o->getErrorPageContent(p))),
    PAGE_FUNCTION("reconnect", , NONE(o->reconnect(p))),
    PAGE_FUNCTION("minimizeToSysTray", const bool hide = a.boolean("minimizeWindow"),
                  NONE(o->minimizeToSysTray(p, hide))),
    PAGE_FUNCTION("toggleSysTrayFunctionalItems", const bool enable = a.boolean("enableItems"),
                  NONE(o->toggleSysTrayFunctionalItems(p, enable))),
    PAGE_FUNCTION("toggleSysTrayAllItems", const bool enable = a.boolean("enableItems"),
                  NONE(o->toggleSysTrayAllItems(p, enable))),
    PAGE_FUNCTION("isUserAdmin", , VALUE(o->isUserAdmin(p))),
    PAGE_FUNCTION("getOSVersion", , VALUE(o->getOSVersion(p))),
    PAGE_FUNCTION("displayBalloon", const MvSkerrow::BalloonOptions options = a.balloonOptions("options"),
                  VALUE(o->displayBalloon(p, options))),
    PAGE_FUNCTION("isBalloonInUse", , VALUE(o->isBalloonInUse(p))),
    PAGE_FUNCTION("restartComputer", , NONE(o->restartComputer(p))),
    PAGE_FUNCTION("displayNetworkSettings", , NONE(o->displayNetworkSettings(p))),
    PAGE_FUNCTION("launchApp", const char* launchPath = a.text("launchPath"), NONE(o->launchApp(p, launchPath))),
    PAGE_FUNCTION("viewLog", const char* logPath = a.text("logPath"), NONE(o->viewLog(p, logPath))),
    PAGE_FUNCTION("getCachedNotifications", , return Result(listOf(o->getCachedNotifications(p)))),
    PAGE_FUNCTION("getSystemLCID", , VALUE(o->getSystemLCID(p))),
    PAGE_FUNCTION("isRebootPending", , VALUE(o->isRebootPending(p))),
};

static_assert(sizeof(kTable) / sizeof(kTable[0]) == 46, "the interop object has 46 page functions");

}  // namespace

CallResult MvSkerrowInteropImp::invoke(Proxy* proxy, const char* functionName, const char* params) {
    return PageCallRunner::dispatch(this, proxy, functionName, params, kTable, sizeof(kTable) / sizeof(kTable[0]));
}
