#include "NetworkAccessManager.h"

#include "CThrenicApplication.h"
#include "SkerrowScramble.h"
#include "WebServicesManager.h"

#include <algorithm>
#include <cwchar>

namespace {

// Texts handed to the credential dialog are cut to 259 characters.
std::wstring cut(const QString& text) { return text.left(259).toStdWString(); }

bool hostPrompt(const NetworkProxy& proxy, QString& user, QString& password) {
    const std::wstring caption = cut(QStringLiteral("Authenticate Proxy Server"));
    const std::wstring message =
        cut(QStringLiteral("Your proxy server %1:%2 requires authentication. Please enter your credentials.")
                .arg(proxy.host)
                .arg(proxy.port));
    const std::wstring target = cut(proxy.host);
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

}  // namespace

NetworkAccessManager::NetworkAccessManager(QObject* parent) : QObject(parent) {}

void NetworkAccessManager::setPrompt(Prompt prompt) { g_prompt = prompt ? prompt : hostPrompt; }

NetworkReply* NetworkAccessManager::send(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data) {
    auto* reply = new NetworkReply(request, verb, data, m_proxy, m_caBundle);
    reply->setProxyAuthenticationHandler([this](NetworkProxy& proxy) {
        if (!ProxyAuthenticationRequired(proxy)) return false;
        proxy = m_proxy;
        return true;
    });
    reply->start(m_proxy);
    return reply;
}

bool NetworkAccessManager::ProxyAuthenticationRequired(const NetworkProxy& proxy) {
    QString user, password;
    if (!g_prompt(proxy, user, password)) return false;  // the request fails with the proxy's refusal
    m_proxy.host = proxy.host;
    m_proxy.port = proxy.port;
    m_proxy.user = user;
    m_proxy.password = password;
    return true;
}
