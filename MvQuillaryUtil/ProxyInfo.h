#pragma once

#include <QMetaType>
#include <QString>

// One user's proxy, as the service keeps it in its per-user settings. The
// credentials are plain text in memory only: never log them.
struct ProxyInfo {
    int proxyType = 0;  // 0: no proxy; any other value: an HTTP proxy
    QString hostName;
    int port = 0;       // used as a 16-bit port number
    QString userName;
    QString password;
};

Q_DECLARE_METATYPE(ProxyInfo)
