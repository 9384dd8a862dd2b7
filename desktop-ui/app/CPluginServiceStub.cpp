/*
 * Gives plug-ins one object through which they reach the settings store, the sign-in library, the
 * page and the attached observers. Each method hands onUiThread a lambda that captures its locals
 * and arguments by reference, then returns what the lambda left in them. While the application
 * object exists, the observer list is changed and walked on its thread alone, which is why it has
 * no lock. The broadcasts visit the observers in the order they were attached.
 */
#include "CPluginServiceStub.h"

#include "MvSkerrowInteropImp.h"

#include "CAppActionObserver.h"
#include "CPageLoadState.h"
#include "CPageNotifier.h"
#include "CSettingsBridge.h"
#include "CWebServiceClient.h"
#include "LocaleUtils.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

void CPluginServiceStub::onUiThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    // The direct call is needed on the UI thread: a blocking queued call to one's own thread would
    // wait for itself for ever. Without an application object there is no thread to switch to, so
    // the call runs on the caller's.
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    // Blocking keeps the caller's locals alive while the lambda writes to them. The UI thread must
    // be running its event loop and must not be waiting for the calling thread, or neither goes
    // on.
    QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}

void CPluginServiceStub::attach(CAppActionObserver* observer) {
    onUiThread([&] {
        // A second entry would make each broadcast call the observer twice, and one detach would
        // leave the other behind.
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
            m_observers.push_back(observer);
    });
}

void CPluginServiceStub::detach(CAppActionObserver* observer) {
    onUiThread([&] {
        auto it = std::find(m_observers.begin(), m_observers.end(), observer);
        if (it != m_observers.end())
            m_observers.erase(it);
    });
}

bool CPluginServiceStub::getOSLocale(std::wstring& locale) {
    bool ok = false;
    onUiThread([&] { ok = LocaleUtils::GetOSLocale(locale); });
    return ok;
}

void CPluginServiceStub::getSettingValue(const std::wstring& key, std::wstring& value) {
    onUiThread([&] { CSettingsBridge::getValue(key, value); });
}

void CPluginServiceStub::setSettingValue(const std::wstring& key, const std::wstring& value) {
    onUiThread([&] {
        CSettingsBridge::setValue(key, value);
        // The page is told after the store was written, so a page that reads the setting back
        // finds the new state.
        if (MvSkerrowInteropImp* page = MvSkerrowInteropImp::instance())
            page->notifySettingChanged();
    });
}

bool CPluginServiceStub::getProxySettings(std::string& json) {
    onUiThread([&] { json = CSettingsBridge::getProxySettingsJson(); });
    return true;
}

bool CPluginServiceStub::isUIloaded() {
    bool loaded = false;
    onUiThread([&] { loaded = CPageLoadState::instance()->isLoaded(); });
    return loaded;
}

bool CPluginServiceStub::sendLoginStatus(bool signedIn) {
    bool all = true;
    onUiThread([&] {
        // The loop walks a copy because an observer may attach or detach during its call, which
        // would invalidate iterators into m_observers. One attached meanwhile is first called in
        // the next round; one detached meanwhile is still in the copy and must live until the
        // round ends.
        const std::vector<CAppActionObserver*> observers = m_observers;
        for (CAppActionObserver* o : observers)
            if (o && !o->loginStatusChanged(signedIn))
                all = false;
    });
    return all;
}

bool CPluginServiceStub::tokenRefreshed() {
    bool all = true;
    onUiThread([&] {
        const std::vector<CAppActionObserver*> observers = m_observers;
        for (CAppActionObserver* o : observers)
            if (o && !o->tokenRefreshed())
                all = false;
    });
    return all;
}

bool CPluginServiceStub::broadcastCheckNow(bool userInitiated) {
    bool all = true;
    onUiThread([&] {
        const std::vector<CAppActionObserver*> observers = m_observers;
        for (CAppActionObserver* o : observers)
            if (o && !o->checkNow(userInitiated))
                all = false;
    });
    return all;
}

void CPluginServiceStub::broadcastSettingChanged(const char* json) {
    onUiThread([&] {
        const std::vector<CAppActionObserver*> observers = m_observers;
        for (CAppActionObserver* o : observers)
            if (o)
                o->settingChanged(json);
    });
}

bool CPluginServiceStub::getOAuth1Token(std::wstring& token, int& expiry) {
    bool ok = false;
    onUiThread([&] {
        CWebServiceClient* client = CWebServiceClient::instance();
        std::wstring access;
        // This return leaves only the lambda; ok stays false and neither output has been written.
        if (!client->getAccessToken(access))
            return;
        token = access;
        expiry = client->getTokenExpiryDate();
        ok = true;
    });
    return ok;
}

bool CPluginServiceStub::getUserId(std::wstring& id) {
    bool ok = false;
    onUiThread([&] { ok = CWebServiceClient::instance()->getUserId(id); });
    return ok;
}

bool CPluginServiceStub::refreshToken() {
    bool ok = false;
    onUiThread([&] { ok = CWebServiceClient::instance()->refreshToken(); });
    return ok;
}

void CPluginServiceStub::notifyError(const std::string& json) {
    onUiThread([&] { CPageNotifier::deliver(json); });
}
