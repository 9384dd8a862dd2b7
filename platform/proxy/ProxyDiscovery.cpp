/*
 * Asks libproxy which proxies apply to a URL and reduces its answers to a host:port list.
 * proxyListForUrl first lets configurationAsksForWpad rule out a WPAD lookup when the caller wants
 * none, then queries the shared factory and passes the raw answers to toProxyList. An empty list
 * with a true result means a direct connection, so callers must check the result before the list.
 */
#include "proxy/ProxyDiscovery.h"

#include <QUrl>

#include <proxy.h>

#include <cstdlib>

namespace {

// One factory for the whole process, never freed: freeing it unloads
// libproxy's plug-ins, and with the PAC runner the JavaScript engine, while
// that engine's helper threads still run (they then crash the process).
// libproxy's factory is thread-safe.
pxProxyFactory* factory() {
    static pxProxyFactory* const instance = px_proxy_factory_new();
    return instance;
}

}  // namespace

bool ProxyDiscovery::configurationAsksForWpad(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    auto variable = [](const char* lower, const char* upper) -> const char* {
        const char* value = std::getenv(lower);
        // A variable that is set but empty still counts as found: an empty https_proxy hides both
        // HTTPS_PROXY and http_proxy.
        return value ? value : std::getenv(upper);
    };
    const char* value = nullptr;
    if (scheme == QLatin1String("ftp")) value = variable("ftp_proxy", "FTP_PROXY");
    else if (scheme == QLatin1String("https")) value = variable("https_proxy", "HTTPS_PROXY");
    if (!value) value = variable("http_proxy", "HTTP_PROXY");
    return value && QUrl(QString::fromUtf8(value)).scheme().compare(QLatin1String("wpad"), Qt::CaseInsensitive) == 0;
}

bool ProxyDiscovery::proxyListForUrl(const QString& url, QString& list, Wpad wpad) {
    list.clear();
    // Must come before factory() is used, so that a skipped WPAD configuration never reaches
    // libproxy.
    if (wpad == Wpad::Skip && configurationAsksForWpad(url)) return true;
    if (!factory()) return false;
    const QByteArray target = url.toUtf8();
    char** proxies = px_proxy_factory_get_proxies(factory(), target.constData());
    if (!proxies) return false;
    QStringList answers;
    for (char** p = proxies; *p; ++p) answers.append(QString::fromUtf8(*p));
    px_proxy_factory_free_proxies(proxies);
    list = toProxyList(answers);
    return true;
}

QString ProxyDiscovery::toProxyList(const QStringList& answers) {
    QStringList entries;
    for (const QString& answer : answers) {
        const QUrl proxy(answer);
        if (proxy.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || proxy.host().isEmpty()) {
            continue;
        }
        const QString host = proxy.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + proxy.host() + QLatin1Char(']')
                                                                     : proxy.host();
        entries.append(host + QLatin1Char(':') + QString::number(proxy.port(80)));
    }
    return entries.join(QLatin1Char(';'));
}
