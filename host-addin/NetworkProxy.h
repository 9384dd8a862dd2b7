#pragma once

#include <QString>

// An HTTP proxy and the credentials to present to it.
struct NetworkProxy {
    QString host;
    int port = 0;
    QString user;
    QString password;
    bool isSet() const { return !host.isEmpty() && port > 0; }
};
