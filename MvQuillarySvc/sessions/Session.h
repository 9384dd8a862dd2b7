#pragma once

#include <QString>
#include <QtGlobal>

// One registered client of the service, as its last "REGISTER" and the
// sign-in requests after it described it. A plain record, copied by value;
// a new record has empty texts and tokenExpiry 0.
struct Session {
    QString version;      // `_VERSION`: the client's version
    QString appId;        // `_APPID`: application identifier
    QString userId;       // `_USERID`: the client's account (domain "-" user name)
    QString mvUserId;     // `_MVUSERID`: the web user; not empty while signed in
    QString vorxGuid;     // `_VORXGUID`: the web user's identity-management identifier
    QString deviceId;     // `_DEVICEID`: the device identifier the client sent
    QString token;        // `_OAUTH1TOKEN`: the sign-in access token (a secret: never logged)
    quint32 tokenExpiry = 0;  // `_TOKENEXPIRYDATE`: seconds since 1970-01-01T00:00:00Z; 0 when not given
    QString locale;       // `_LOCALE` with every "_" replaced by "-" (en-US)
};
