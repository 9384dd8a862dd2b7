#pragma once


#include <functional>
#include <string>
#include <vector>

class CAppActionObserver;

// The UI's service object handed to every plug-in; its methods are exported
// from the program, so plug-ins link against it. A call from a thread other
// than the UI thread is carried over to the UI thread and waited for, so
// plug-ins never touch the UI's state from their own threads.
class __attribute__((visibility("default"))) CPluginServiceStub {
public:
    // Appends observer unless it is already attached.
    void attach(CAppActionObserver* observer);
    // Removes the first entry equal to observer.
    void detach(CAppActionObserver* observer);
    // The OS locale name; true when it was known.
    bool getOSLocale(std::wstring& locale);
    // The settings store's value of key (empty when absent).
    void getSettingValue(const std::wstring& key, std::wstring& value);
    // Stores the value through the settings store.
    void setSettingValue(const std::wstring& key, const std::wstring& value);
    // The proxy settings' JSON text; always true.
    bool getProxySettings(std::string& json);
    // The page-load state.
    bool isUIloaded();
    // Every observer's loginStatusChanged / tokenRefreshed, in order, all
    // called; true when every one returned true (true without observers).
    bool sendLoginStatus(bool signedIn);
    bool tokenRefreshed();

    // The signed-in user's access token and its expiry (seconds since
    // 1970); false, both untouched, when there is none.
    bool getOAuth1Token(std::wstring& token, int& expiry);
    // The signed-in user's id; false when nobody is signed in.
    bool getUserId(std::wstring& id);
    // Asks the sign-in library for a new token; false when it failed.
    bool refreshToken();
    // Hands json to the page as a new notification (see CPageNotifier);
    // dropped before the page object exists.
    void notifyError(const std::string& json);

    // The UI's own: every observer's checkNow (combined as above) and
    // settingChanged.
    bool broadcastCheckNow(bool userInitiated);
    void broadcastSettingChanged(const char* json);
    size_t observerCount() const { return m_observers.size(); }

private:
    // Runs call on the UI thread (at once when already there).
    static void onUiThread(const std::function<void()>& call);

    std::vector<CAppActionObserver*> m_observers;
};
