#pragma once
// Answers the browser host's requests for credentials (the main window's
// one handler). For a proxy: from the sign-in library, then (once a
// process) from the stored proxy settings, then from the user. Credentials
// go only where they belong: stored proxy credentials only to the proxy
// the settings name, and what a request brings is stored only for that
// proxy; the asking host never replaces the configured proxy. A server
// that asks (not a proxy) gets only what the user enters for it, and
// nothing is stored. UI thread only.
#include "AuthCredentialsEventHandler.h"

#include <string>

class MvSkerrowAuthCredentialsEventHandler : public Melverin::BrowserComponents::AuthCredentialsEventHandler {
public:
    AuthCredentialsRet handle(const AuthCredentialsArgs& request) override;

    // The dialog step: user name and password from the user; false when
    // cancelled or when the dialog cannot be shown.
    bool promptForCredentials(const std::wstring& host, const std::wstring& realm, std::wstring& user,
                              std::wstring& password);
    // Stores the proxy's host, port, user name and password (and its type
    // unchanged) through the settings bridge.
    bool saveProxyCredentials(const std::wstring& host, const std::wstring& port, const std::wstring& user,
                              const std::wstring& password);

    // The settings name host (and, when port is not 0, its port) as the proxy.
    static bool isConfiguredProxy(const std::wstring& host, int port);

private:
    AuthCredentialsRet askUser(const std::wstring& host, const std::wstring& realm, std::wstring& user,
                               std::wstring& password);
    bool m_storedTried = false;
};
