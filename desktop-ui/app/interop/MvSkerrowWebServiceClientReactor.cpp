/*
 * Hands sign-in changes to the page object, when one exists, and then to the plug-in manager,
 * while a token refresh skips the page.
 */
#include "MvSkerrowWebServiceClientReactor.h"

#include "CPluginManager.h"
#include "InteropLog.h"
#include "MvSkerrowInteropImp.h"

void MvSkerrowWebServiceClientReactor::loggedIn() {
    if (MvSkerrowInteropImp* page = MvSkerrowInteropImp::instance())
        page->loggedIn();
    else
        InteropLog::error("MvSkerrowWebServiceClientReactor::loggedIn: interop not initialized");
    // Runs with or without a page object, so the plug-ins learn of the sign-in even when the page
    // could not be told.
    CPluginManager::instance()->sendLoginStatus(true);
}

void MvSkerrowWebServiceClientReactor::loggedOut() {
    if (MvSkerrowInteropImp* page = MvSkerrowInteropImp::instance())
        page->loggedOut();
    else
        InteropLog::error("MvSkerrowWebServiceClientReactor::loggedOut: interop not initialized");
    CPluginManager::instance()->sendLoginStatus(false);
}

void MvSkerrowWebServiceClientReactor::tokenRefreshed() {
    CPluginManager::instance()->tokenRefreshed();
}
