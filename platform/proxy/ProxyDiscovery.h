#pragma once

#include <QString>
#include <QStringList>

// Finds the proxies that the system's proxy configuration prescribes for a
// URL, through libproxy: environment variables (http_proxy, https_proxy,
// ftp_proxy, no_proxy), desktop settings where libproxy's configuration
// plug-ins are installed, automatic configuration scripts (a configuration
// "pac+<url>" names a PAC script, which libproxy's PAC runner evaluates) and
// WPAD ("wpad://"). Every call reads the configuration anew; libproxy keeps
// a fetched PAC script while the configuration names the same script.
// Callable from any thread.
class ProxyDiscovery {
public:
    // Whether a configuration that asks for WPAD is followed. Without WPAD, a
    // URL whose configuration is "wpad://" counts as reached directly and
    // nothing is looked up or fetched for it.
    enum class Wpad { Use, Skip };

    // True when the configuration could be asked; list then holds the
    // proxies in preference order as "host:port" entries joined by ";",
    // empty when the URL is reached directly. False (list empty) when
    // libproxy gave no answer.
    static bool proxyListForUrl(const QString& url, QString& list, Wpad wpad = Wpad::Use);

    // Whether the configuration for url asks for WPAD. libproxy does not tell
    // which of its sources answered, so this reads the source it takes from
    // the environment as libproxy does: for ftp URLs ftp_proxy, for https
    // URLs https_proxy, else (or when that is unset) http_proxy, each in
    // lower case first, then upper case; the value "wpad://" asks for WPAD.
    // A desktop configuration plug-in of libproxy that selects WPAD is not
    // seen here.
    static bool configurationAsksForWpad(const QString& url);

    // Turns libproxy's answers into the list text: "http://host:port" becomes
    // "host:port" (port 80 when none is given); "direct://" and proxies of
    // other kinds (socks, https) are left out, since the callers speak plain
    // HTTP proxy only.
    static QString toProxyList(const QStringList& answers);
};
