#include "proxy/ProxyDiscovery.h"

#include <QUrl>

#include <proxy.h>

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

bool ProxyDiscovery::proxyListForUrl(const QString& url, QString& list) {
    list.clear();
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
