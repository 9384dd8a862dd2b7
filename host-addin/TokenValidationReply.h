#pragma once

#include <QByteArray>
#include <QString>

// The token-validation service's JSON reply. Members of an "access_token"
// object are merged into the top level and win over members of the same name.
struct TokenValidationReply {
    QString scope, clientId, quoridId, firstName, lastName;
    qint64 expiresIn = 0;
    // False when body is no JSON object.
    bool parse(const QByteArray& body);
    // The information dialog's text.
    QString text() const;
};
