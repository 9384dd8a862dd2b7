/*
 * Reads the JSON answer to a token check into fields that text() then puts into a message for
 * display.
 */
#include "TokenValidationReply.h"

#include <QJsonDocument>
#include <QJsonObject>

bool TokenValidationReply::parse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // On failure the fields keep their earlier values; after a successful parse, absent ones are
    // empty or 0.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    QJsonObject fields = document.object();
    const QJsonValue inner = fields.value(QStringLiteral("access_token"));
    // The details may sit inside an "access_token" object or beside it. Inner members are copied
    // over the outer ones, so with "scope" in both places the inner value is used; a plain string
    // token is left alone.
    if (inner.isObject()) {
        const QJsonObject object = inner.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) fields.insert(it.key(), it.value());
    }
    scope = fields.value(QStringLiteral("scope")).toString();
    expiresIn = fields.value(QStringLiteral("expires_in")).toInteger();
    clientId = fields.value(QStringLiteral("client_id")).toString();
    quoridId = fields.value(QStringLiteral("quoridid")).toString();
    firstName = fields.value(QStringLiteral("firstname")).toString();
    lastName = fields.value(QStringLiteral("lastname")).toString();
    return true;
}

QString TokenValidationReply::text() const {
    return QStringLiteral("Successfully validated OAuth2 token.\n\nToken scope: %1\nToken expires in: %2 seconds\nClient "
                          "id: %3\nQuorid id: %4\n\tName: %5 %6")
        .arg(scope)
        .arg(expiresIn)
        .arg(clientId, quoridId, firstName, lastName);
}
