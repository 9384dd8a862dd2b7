#include "ProxyManager.h"

#include "ProxyAuthHeader.h"
#include "ProxyCredentialStore.h"
#include "proxy/ProxyDiscovery.h"

#include <QUrl>

#include <curl/curl.h>
#include <vector>

namespace {

size_t headerLine(char* data, size_t size, size_t count, void* user) {
    *static_cast<uint32_t*>(user) |= ProxyAuthHeader::schemes(QByteArray(data, static_cast<qsizetype>(size * count)));
    return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

void ProxyManager::splitEntry(const QString& entry, uint16_t defaultPort, QString& host, QString& port) {
    const int colon = entry.lastIndexOf(QLatin1Char(':'));
    const int bracket = entry.lastIndexOf(QLatin1Char(']'));
    if (colon < 0 || bracket > colon || (bracket < 0 && entry.count(QLatin1Char(':')) > 1)) {
        host = entry;
        port = QString::number(defaultPort);
    } else {
        host = entry.left(colon);
        port = entry.mid(colon + 1);
    }
}

ProxyManager::Probe ProxyManager::head(const QString& url, const QString& proxy, const QString& user, const QString& password) {
    Probe p;
    CURL* curl = curl_easy_init();
    if (!curl) return p;
    const QByteArray u = url.toUtf8(), px = proxy.toUtf8(), us = user.toUtf8(), pw = password.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, px.constData());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &headerLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &p.schemes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, us.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, pw.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &p.status);
    curl_easy_cleanup(curl);
    return p;
}

int ProxyManager::check(const mlvnProxyRequest& request, const QString& host, const QString& port, QString& user,
                        QString& password, uint32_t& scheme) {
    const QString proxy = QStringLiteral("http://") + host + QLatin1Char(':') + port;
    const QString url = QString::fromUtf8(request.url);
    bool fromStore = false;
    if (request.user && *request.user) {
        user = QString::fromUtf8(request.user);
        password = QString::fromUtf8(request.password ? request.password : "");
    } else {
        fromStore = ProxyCredentialStore::load(host, user, password);
    }
    for (int prompts = 0;;) {
        const Probe p = head(url, proxy, user, password);
        if (p.status == 0) return PMStatus::failure;
        if (p.status != 407) {
            scheme = user.isEmpty() ? 0 : ProxyAuthHeader::chosen(p.schemes ? p.schemes : 1);
            if (!user.isEmpty() && !fromStore) ProxyCredentialStore::store(host, user, password);
            return PMStatus::success;
        }
        scheme = ProxyAuthHeader::chosen(p.schemes);
        fromStore = false;
        if (request.silent || !m_prompt) return PMStatus::silentMode;
        if (prompts == kMaxPrompts) return PMStatus::cancelled;
        ++prompts;
        std::vector<char> u(256, '\0'), pw(256, '\0');
        const QByteArray shown = (host + QLatin1Char(':') + port).toUtf8();
        if (m_prompt(m_context, shown.constData(), prompts, u.data(), u.size(), pw.data(), pw.size()) != 0)
            return PMStatus::cancelled;
        u.back() = pw.back() = '\0';
        user = QString::fromUtf8(u.data());
        password = QString::fromUtf8(pw.data());
        std::fill(pw.begin(), pw.end(), '\0');
    }
}

int ProxyManager::getProxyInfo(const mlvnProxyRequest& request, mlvnProxyResult& result) {
    result = mlvnProxyResult{};
    if (!request.url || !*request.url) return PMStatus::invalidInput;
    const QString url = QString::fromUtf8(request.url);
    QString list;
    if (!ProxyDiscovery::proxyListForUrl(url, list)) return PMStatus::failure;
    if (list.isEmpty()) return PMStatus::noProxy;
    const uint16_t defaultPort = QUrl(url).scheme().toLower() == QLatin1String("https") ? 443 : 80;
    int status = PMStatus::noProxy;
    auto copy = [](const QString& s) { return strdup(s.toUtf8().constData()); };
    for (const QString& entry : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString host, port, user, password;
        uint32_t scheme = 0;
        splitEntry(entry.trimmed(), defaultPort, host, port);
        status = check(request, host, port, user, password, scheme);
        if (status == PMStatus::success || status == PMStatus::silentMode) {
            mlvnProxyDeallocate(&result);
            result.server = copy(host);
            result.serverPort = copy(port);
            result.authScheme = scheme;
            if (status == PMStatus::success) {
                result.user = copy(user);
                result.password = copy(password);
                return status;
            }
        }
    }
    return status;
}
