#include "MvSkerrowWebServiceClientReactor.h"

#include "CLogger.h"
#include "CPluginManager.h"
#include "MvSkerrowInteropImp.h"

namespace {

void logError(const char* text) {
    if (CLogger* log = CLogger::instance())
        log->logError(text);
}

}  // namespace

void MvSkerrowWebServiceClientReactor::loggedIn() {
    if (MvSkerrowInteropImp* page = MvSkerrowInteropImp::instance())
        page->loggedIn();
    else
        logError("MvSkerrowWebServiceClientReactor::loggedIn: interop not initialized");
    CPluginManager::instance()->sendLoginStatus(true);
}

void MvSkerrowWebServiceClientReactor::loggedOut() {
    if (MvSkerrowInteropImp* page = MvSkerrowInteropImp::instance())
        page->loggedOut();
    else
        logError("MvSkerrowWebServiceClientReactor::loggedOut: interop not initialized");
    CPluginManager::instance()->sendLoginStatus(false);
}

void MvSkerrowWebServiceClientReactor::tokenRefreshed() {
    CPluginManager::instance()->tokenRefreshed();
}
