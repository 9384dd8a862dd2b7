/*
 * Finds a proxy that lets a request for the URL through, along with the login it wants.
 * getProxyInfo runs discoverAndCheck and traces the outcome; that method turns the discovered list
 * into entries and hands each to check, which sends HEAD requests through head until the proxy
 * accepts, the user gives up or the prompts run out. The first entry that passes ends the search.
 * Its strings are heap copies that the caller releases with mlvnProxyDeallocate.
 */
#include "ProxyManager.h"

#include "UrlMask.h"

#include "ProxyAuthHeader.h"
#include "ProxyCredentialStore.h"
#include "ProxyTrace.h"
#include "proxy/ProxyDiscovery.h"

#include <QUrl>

#include <curl/curl.h>
#include <vector>

namespace {

// Collects the authentication schemes as bits over the whole transfer, so those of an early 407
// survive a later accepted response. The data has no terminator, hence the explicit length;
// returning any other count would make libcurl abort the transfer.
size_t headerLine(char* data, size_t size, size_t count, void* user) {
    *static_cast<uint32_t*>(user) |= ProxyAuthHeader::schemes(QByteArray(data, static_cast<qsizetype>(size * count)));
    return size * count;
}

// Without this callback libcurl would write a response body to standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// Splits at the last colon unless that colon belongs to an IPv6 address. "[::1]:8080" gives
// "[::1]" and "8080"; in "[::1]" the bracket follows the last colon, and "::1" has two colons and
// no bracket, so both stay whole and take the default port.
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

// Sends one HEAD request through the proxy. The status stays 0 when there is no curl handle or the
// transfer fails, which check takes as an unusable proxy.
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
        // Lets libcurl ask first and then choose among the schemes the proxy offers; that first
        // 407 is also how headerLine learns them when the login is accepted.
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &p.status);
    curl_easy_cleanup(curl);
    return p;
}

// Settles the login for one proxy. The caller's user wins over a stored one, and with neither the
// first probe goes out without a login. Each 407 leads to a prompt and another probe, so
// kMaxPrompts of 3 allows at most four probes; the fourth 407 ends as cancelled.
int ProxyManager::check(const mlvnProxyRequest& request, const QString& host, const QString& port, QString& user,
                        QString& password, uint32_t& scheme) {
    ProxyTrace::trace(ProxyTrace::Info, "Performing 'CheckAuthenticatingProxy' ...");
    const QString proxy = QStringLiteral("http://") + host + QLatin1Char(':') + port;
    const QString url = QString::fromUtf8(request.url);
    bool fromStore = false;
    if (request.user && *request.user) {
        user = QString::fromUtf8(request.user);
        password = QString::fromUtf8(request.password ? request.password : "");
        ProxyTrace::trace(ProxyTrace::Info, "Using invoker provided proxy credentials with user:" + user.toStdString());
    } else {
        fromStore = ProxyCredentialStore::load(host, user, password);
        if (fromStore)
            ProxyTrace::trace(ProxyTrace::Info, "Using cached credentials for proxy server:" + host.toStdString() +
                                                    "  user:" + user.toStdString());
    }
    for (int prompts = 0;;) {
        const Probe p = head(url, proxy, user, password);
        if (p.status == 0) return PMStatus::failure;
        // Any answer but 407 means the proxy let the request pass, even a 404 or 500 from the
        // target.
        if (p.status != 407) {
            // Without a user no scheme is reported; with one but no scheme seen, bit 1 (Basic) is
            // assumed.
            scheme = user.isEmpty() ? 0 : ProxyAuthHeader::chosen(p.schemes ? p.schemes : 1);
            // Saved only once a probe has shown that it works, and not when it came unchanged from
            // the store.
            if (!user.isEmpty() && !fromStore) ProxyCredentialStore::store(host, user, password);
            return PMStatus::success;
        }
        scheme = ProxyAuthHeader::chosen(p.schemes);
        // A refused stored login no longer counts as stored, so the prompted one that replaces it
        // is saved.
        fromStore = false;
        if (request.silent || !m_prompt) {
            ProxyTrace::trace(ProxyTrace::Error, "PM_STATUS_SILENT_MODE_ERROR - Application running under Silent Mode and it requires proxy server credentials.");
            return PMStatus::silentMode;
        }
        if (prompts == kMaxPrompts) return PMStatus::cancelled;
        ++prompts;
        std::vector<char> u(256, '\0'), pw(256, '\0');
        const QByteArray shown = (host + QLatin1Char(':') + port).toUtf8();
        ProxyTrace::trace(ProxyTrace::Info, "Performing 'ShowCredentialDialog' ...");
        if (m_prompt(m_context, shown.constData(), prompts, u.data(), u.size(), pw.data(), pw.size()) != 0) {
            ProxyTrace::trace(ProxyTrace::Info, "User CANCELLED credential dialog!");
            return PMStatus::cancelled;
        }
        // A prompt may fill a buffer to its last byte; the forced terminator keeps fromUtf8 inside
        // the 256 bytes.
        u.back() = pw.back() = '\0';
        user = QString::fromUtf8(u.data());
        password = QString::fromUtf8(pw.data());
        std::fill(pw.begin(), pw.end(), '\0');
    }
}

int ProxyManager::getProxyInfo(const mlvnProxyRequest& request, mlvnProxyResult& result) {
    const int status = discoverAndCheck(request, result);
    ProxyTrace::trace(ProxyTrace::Info, "PMStatus:" + std::to_string(status));
    if (status == PMStatus::success)
        ProxyTrace::trace(ProxyTrace::Info, std::string("Output: [server=") + (result.server ? result.server : "") +
                                                " serverPort=" + (result.serverPort ? result.serverPort : "") +
                                                " user=" + (result.user ? result.user : "") +
                                                " password=**** authScheme=" + std::to_string(result.authScheme) + "]");
    return status;
}

int ProxyManager::discoverAndCheck(const mlvnProxyRequest& request, mlvnProxyResult& result) {
    using namespace ProxyTrace;
    // Cleared before any early return, so the caller can read and release the result whatever the
    // status. Old pointers are overwritten, not freed.
    result = mlvnProxyResult{};
    trace(Info, "Performing 'GetProxyInfo' API ...");
    if (!request.url || !*request.url) {
        trace(Error, "Input data 'UserData.url' is NULL or empty!");
        return PMStatus::invalidInput;
    }
    const QString url = QString::fromUtf8(request.url);
    // The address may carry a user, a password or a token: it is traced masked.
    trace(Info, std::string("Input URL:") + QString::fromStdWString(UrlMask::mask(url.toStdWString())).toStdString());
    if (request.user && *request.user) trace(Info, std::string("Input user:") + request.user);
    if (request.password && *request.password) trace(Info, "Input password:****");
    trace(Info, "Performing 'DiscoverProxyConfiguration' ...");
    QString list;
    ProxyDiscovery::Wpad wpad = ProxyDiscovery::Wpad::Use;
    if (ProxyDiscovery::configurationAsksForWpad(url)) {
        if (readEnvFlag("MLVN_MLVN_WPAD_PROXY_CHECK", true)) {
            trace(Info, "Discovering WDAP based proxy setting ... (this may take several seconds)");
        } else {
            trace(Info, "WDAP proxy check is disabled, skipping WPAD based proxy discovery.");
            wpad = ProxyDiscovery::Wpad::Skip;
        }
    }
    if (!ProxyDiscovery::proxyListForUrl(url, list, wpad)) {
        trace(Error, "Unable to detect proxy information.");
        return PMStatus::failure;
    }
    if (list.isEmpty()) {
        trace(Debug, "No proxy server configuration detected.");
        return PMStatus::noProxy;
    }
    trace(Debug, "Proxy server list:" + list.toStdString());
    const uint16_t defaultPort = QUrl(url).scheme().toLower() == QLatin1String("https") ? 443 : 80;
    int status = PMStatus::noProxy;
    auto copy = [](const QString& s) { return strdup(s.toUtf8().constData()); };
    for (const QString& entry : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString host, port, user, password;
        uint32_t scheme = 0;
        splitEntry(entry.trimmed(), defaultPort, host, port);
        ProxyTrace::trace(ProxyTrace::Debug, "Discovered proxy server information [server=" + host.toStdString() +
                                                 " port=" + port.toStdString() + "]");
        status = check(request, host, port, user, password, scheme);
        if (status == PMStatus::success)
            ProxyTrace::trace(ProxyTrace::Debug, user.isEmpty() ? std::string("No authenticating proxy server detected.")
                                                                : "Authenticating proxy server detected with credentials [user=" +
                                                                      user.toStdString() + " password=****]");
        if (status == PMStatus::success || status == PMStatus::silentMode) {
            // Frees what an earlier silent-mode entry left here. Such an entry records server,
            // port and scheme without a login, and the loop goes on because a later proxy may
            // still pass.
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
    ProxyTrace::trace(ProxyTrace::Debug, "No VALID proxy servers detected.");
    return status;
}
