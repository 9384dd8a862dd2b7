#pragma once

#include "ProxyInfo.h"

#include <QNetworkReply>

// What receives the outcome of a request to the update service. A receiver
// is also a QObject declaring these three as slots with exactly these
// signatures (ServerManager connects them by signature); the slots call
// these operations. The reply is the sender of the first two.
class IServerReceiver {
public:
    virtual ~IServerReceiver() = default;
    virtual void onNetworkReplyFinished() = 0;
    virtual void onNetworkReplyError(QNetworkReply::NetworkError error) = 0;
    virtual void onProxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok) = 0;
};
