/*
 * Chooses a proxy for each request, adds credentials already known for it and starts a
 * NetworkReply. If the proxy refuses, the reply calls back into the manager, which prompts the
 * user, stores what was given and lets the reply go on with it. The credential store and the
 * prompt function are shared by all managers in the process, while the proxy and the CA bundle
 * belong to one manager.
 */
#include "NetworkAccessManager.h"

#include "CThrenicApplication.h"
#include "SkerrowScramble.h"
#include "WebServicesManager.h"
#include "proxy/ProxyDiscovery.h"

#include <QMap>
#include <QPair>

#include <algorithm>
#include <cwchar>

namespace {

// Texts handed to the credential dialog are cut to 259 characters.
std::wstring cut(const QString& text) { return text.left(259).toStdWString(); }

// Fills user and password only when the dialog was confirmed. The credentials then also go to the
// sign-in library, under the same proxy host and port.
bool hostPrompt(const NetworkProxy& proxy, QString& user, QString& password) {
    const std::wstring caption = cut(QStringLiteral("Authenticate Proxy Server"));
    const std::wstring message =
        cut(QStringLiteral("Your proxy server %1:%2 requires authentication. Please enter your credentials.")
                .arg(proxy.host)
                .arg(proxy.port));
    const std::wstring target = cut(proxy.host);
    // The sizes passed to the dialog must stay equal to these array lengths. Both arrays are
    // zeroed before use and overwritten before the function returns, confirmed or not.
    wchar_t userBuffer[514] = {0};
    wchar_t passwordBuffer[257] = {0};
    const bool confirmed = CThrenicApplication::GetInstance()->PromptForCredentials(
        caption.c_str(), message.c_str(), target.c_str(), userBuffer, 514, passwordBuffer, 257);
    if (confirmed) {
        user = QString::fromWCharArray(userBuffer);
        password = QString::fromWCharArray(passwordBuffer);
        Melverin::WebServices::WebServicesManager::GetInstance()->SetProxyAuthentication(
            proxy.host.toStdWString().c_str(), proxy.port, userBuffer, passwordBuffer, SkerrowScramble);
    }
    std::fill(std::begin(userBuffer), std::end(userBuffer), L'\0');
    std::fill(std::begin(passwordBuffer), std::end(passwordBuffer), L'\0');
    return confirmed;
}

NetworkAccessManager::Prompt g_prompt = hostPrompt;

// Credentials the user gave, by "host:port" of the proxy.
QMap<QString, QPair<QString, QString>>& credentials() {
    // Built on first use. The key joins host and port, so two proxies on one host keep separate
    // credentials.
    static QMap<QString, QPair<QString, QString>> store;
    return store;
}
QString proxyKey(const NetworkProxy& proxy) { return proxy.host + QLatin1Char(':') + QString::number(proxy.port); }

// Takes the first entry of the system's list: "alpha:8080;beta:3128" gives host alpha and port
// 8080. Without a list, a colon or a host before the colon, the proxy is returned unfilled.
NetworkProxy systemProxy(const QString& url) {
    NetworkProxy proxy;
    QString list;
    if (!ProxyDiscovery::proxyListForUrl(url, list) || list.isEmpty()) return proxy;
    const QString first = list.section(QLatin1Char(';'), 0, 0);
    // The last colon is the one before the port, so colons inside the host part stay with the
    // host.
    const int colon = first.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return proxy;
    proxy.host = first.left(colon);
    proxy.port = first.mid(colon + 1).toInt();
    return proxy;
}

}  // namespace

NetworkAccessManager::NetworkAccessManager(QObject* parent) : QObject(parent) {}

// Applies to every manager in the process; null brings back the host's dialog.
void NetworkAccessManager::setPrompt(Prompt prompt) { g_prompt = prompt ? prompt : hostPrompt; }

NetworkReply* NetworkAccessManager::send(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data) {
    NetworkProxy proxy = m_proxy.isSet() ? m_proxy : systemProxy(request.url);
    // Stored credentials fill in only for a proxy without a user name, so a user given through
    // setProxy takes precedence.
    if (proxy.isSet() && proxy.user.isEmpty()) {
        const auto known = credentials().constFind(proxyKey(proxy));
        if (known != credentials().constEnd()) {
            proxy.user = known->first;
            proxy.password = known->second;
        }
    }
    auto* reply = new NetworkReply(request, verb, data, proxy, m_caBundle);
    // The handler captures this manager, which must therefore outlive any reply that may still
    // call it. Returning false ends the attempt; returning true hands the credentials back through
    // the reference.
    reply->setProxyAuthenticationHandler([this](NetworkProxy& refusing) {
        if (!refusing.isSet() || !ProxyAuthenticationRequired(refusing)) return false;
        const auto given = credentials().value(proxyKey(refusing));
        refusing.user = given.first;
        refusing.password = given.second;
        return true;
    });
    // Started last, so the handler is in place before a proxy can refuse.
    reply->start(proxy);
    return reply;
}

bool NetworkAccessManager::ProxyAuthenticationRequired(const NetworkProxy& proxy) {
    QString user, password;
    if (!g_prompt(proxy, user, password)) return false;  // the request fails with the proxy's refusal
    // Replaces an earlier entry for the same host and port, so refused credentials give way to the
    // new ones.
    credentials().insert(proxyKey(proxy), {user, password});
    return true;
}
