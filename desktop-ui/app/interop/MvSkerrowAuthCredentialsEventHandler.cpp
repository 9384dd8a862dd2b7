#include "MvSkerrowAuthCredentialsEventHandler.h"

#include "CSettingsBridge.h"
#include "CWebServiceClient.h"
#include "InteropLog.h"
#include "InteropText.h"
#include "ProxyCredentialDialog.h"

#include <QString>

#include <json/value.h>

#include "JsonText.h"

namespace {

std::wstring stored(const wchar_t* key) {
    std::wstring value;
    CSettingsBridge::getValue(key, value);
    return value;
}

using Ret = Melverin::BrowserComponents::AuthCredentialsEventHandler::AuthCredentialsRet;

Ret success(const std::wstring& user, const std::wstring& password) {
    return Ret(true, InteropText::utf8(user).c_str(), InteropText::utf8(password).c_str());
}

Ret failure() {
    return Ret(false, nullptr, nullptr);
}

}  // namespace

bool MvSkerrowAuthCredentialsEventHandler::isConfiguredProxy(const std::wstring& host, int port) {
    const QString configured = QString::fromStdWString(stored(L"Proxy/ProxyHostname")).trimmed();
    if (configured.isEmpty() || configured.compare(QString::fromStdWString(host), Qt::CaseInsensitive) != 0)
        return false;
    return port == 0 || CWebServiceClient::portOf(stored(L"Proxy/ProxyPortnumber")) == port;
}

bool MvSkerrowAuthCredentialsEventHandler::saveProxyCredentials(const std::wstring& host, const std::wstring& port,
                                                                const std::wstring& user,
                                                                const std::wstring& password) {
    Json::Value settings(Json::objectValue);
    settings["Proxy/ProxyHostname"] = InteropText::utf8(host);
    settings["Proxy/ProxyPortnumber"] = InteropText::utf8(port);
    settings["Proxy/ProxyUsername"] = InteropText::utf8(user);
    settings["Proxy/ProxyPassword"] = InteropText::utf8(password);
    settings["Proxy/ProxyType"] = InteropText::utf8(stored(L"Proxy/ProxyType"));
    const std::string text = Melverin::BrowserComponents::JsonText::compact(settings);
    return CSettingsBridge::saveSettingsJson(QByteArray(text.data(), int(text.size())));
}

bool MvSkerrowAuthCredentialsEventHandler::promptForCredentials(const std::wstring& host, const std::wstring& realm,
                                                                std::wstring& user, std::wstring& password) {
    QString u, p;
    if (!ProxyCredentialDialog::ask(QString::fromStdWString(host), QString::fromStdWString(realm), u, p))
        return false;
    user = u.toStdWString();
    password = p.toStdWString();
    u.fill(QLatin1Char('\0'));
    p.fill(QLatin1Char('\0'));
    return true;
}

Ret MvSkerrowAuthCredentialsEventHandler::askUser(const std::wstring& host, const std::wstring& realm,
                                                   std::wstring& user, std::wstring& password) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        user.clear();
        password.clear();
        if (!promptForCredentials(host, realm, user, password))
            return failure();
        if (!user.empty() && !password.empty())
            return success(user, password);
    }
    return failure();
}

Ret MvSkerrowAuthCredentialsEventHandler::handle(const AuthCredentialsArgs& request) {
    const std::wstring host = InteropText::wide(request.host);
    const std::wstring realm = InteropText::wide(request.realm);
    const std::wstring port = std::to_wstring(request.port);
    InteropLog::debug("proxy handler triggered");
    std::wstring user, password;

    // A server asking for its own credentials: only the user answers.
    if (!request.proxy)
        return askUser(host, realm, user, password);

    const bool configured = isConfiguredProxy(host, request.port);
    const std::wstring storedPort = stored(L"Proxy/ProxyPortnumber");
    if (!request.prompt) {
        CWebServiceClient* client = CWebServiceClient::instance();
        if (client && client->GetProxyAuthentication(host, port, user, password)) {
            InteropLog::debug("valid proxy is obtained from Nimbrel");
            if (configured && (user != stored(L"Proxy/ProxyUsername") || password != stored(L"Proxy/ProxyPassword")) &&
                !saveProxyCredentials(stored(L"Proxy/ProxyHostname"), storedPort, user, password))
                InteropLog::warn("Error in saving new proxy credentials.");
            return success(user, password);
        }
    }
    InteropLog::debug("valid proxy cannot be obtained from Nimbrel");

    // The stored credentials, once a process, and only for the proxy they
    // belong to.
    const std::wstring storedUser = stored(L"Proxy/ProxyUsername");
    const std::wstring storedPassword = stored(L"Proxy/ProxyPassword");
    if (configured && !m_storedTried && !storedUser.empty() && !storedPassword.empty()) {
        m_storedTried = true;
        return success(storedUser, storedPassword);
    }

    const Ret answer = askUser(host, realm, user, password);
    // What the user entered is kept for the configured proxy only.
    if (answer.success && configured &&
        !saveProxyCredentials(stored(L"Proxy/ProxyHostname"), storedPort, user, password))
        InteropLog::warn("Error in saving new proxy credentials.");
    user.assign(user.size(), L'\0');
    password.assign(password.size(), L'\0');
    return answer;
}
