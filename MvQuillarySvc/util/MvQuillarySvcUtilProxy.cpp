// Proxy discovery for a URL and the proxy-list text it yields.
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "process/FileSystemIdentity.h"
#include "proxy/ProxyDiscovery.h"
#include "users/UserInfo.h"

namespace {

// host and port of "host:port" or "[IPv6 address]:port" (host then without
// the brackets); false unless the text is of one of these forms.
bool hostAndPort(const QString& text, QString& host, int& port) {
    QString hostPart;
    QString portPart;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 2 || text.indexOf(QLatin1Char(']')) != close) return false;
        hostPart = text.mid(1, close - 1);
        portPart = text.mid(close + 2);
        if (portPart.contains(QLatin1Char(':'))) return false;
    } else {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() != 2) return false;
        hostPart = parts.at(0);
        portPart = parts.at(1);
    }
    host = hostPart;
    bool ok = false;
    port = portPart.toInt(&ok, 10);
    if (!ok) port = 0;
    return true;
}

}  // namespace

namespace MvQuillarySvcUtil {

void logCurrentUserName() {
    QString name = UserInfo::userNameOf(FileSystemIdentity::currentFsUid());
    QYLOG(TRACE, QStringLiteral("logCurrentUserName: current user is %1").arg(name.left(257)));
}

bool detectProxyForUrl(const QString& url, QString& host, int& port) {
    logCurrentUserName();
    QString list;
    if (!ProxyDiscovery::proxyListForUrl(url, list) || list.isEmpty()) return false;
    return parseProxyList(url, list, host, port);
}

bool parseProxyList(const QString& url, const QString& list, QString& host, int& port) {
    const QString upperUrl = url.toUpper();
    for (const QString& entry : list.split(QLatin1Char(';'))) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            if (hostAndPort(entry, host, port)) return true;
            continue;
        }
        if (!upperUrl.contains(entry.left(equals).toUpper())) continue;
        if (hostAndPort(entry.mid(equals + 1), host, port)) return true;
    }
    return false;
}

}  // namespace MvQuillarySvcUtil
