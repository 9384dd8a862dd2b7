#include "MvSkerrowWebServiceClientReactor.h"

#include "CLogger.h"
#include "CMvSkerrowApp.h"
#include "CPluginManager.h"
#include "CWebServiceClient.h"
#include "MvSkerrowInteropImp.h"

namespace {

MvSkerrowWebServiceClientReactor* g_reactor = nullptr;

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

void MvSkerrowWebServiceClientReactor::add() {
    if (g_reactor)
        return;
    g_reactor = new MvSkerrowWebServiceClientReactor;
    CWebServiceClient* client = CWebServiceClient::instance();
    // Sign-in starts: the client is set up for the application's product.
    if (CMvSkerrowApp* app = CMvSkerrowApp::instance())
        client->initialize(app->identity().locale, app->identity().productLineCode);
    client->addReactor(g_reactor);
}

void MvSkerrowWebServiceClientReactor::remove() {
    if (!g_reactor)
        return;
    if (CWebServiceClient* client = CWebServiceClient::instance())
        client->removeReactor(g_reactor);
    delete g_reactor;
    g_reactor = nullptr;
}
