#include "sessions/SessionFile.h"

#include "sessions/SessionEnvironment.h"

#include "users/UserInfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace {

bool fail(int code, const QString& why, int& error, QString* errorText) {
    error = code;
    if (errorText) *errorText = why;
    return false;
}

// Fills one session from its object; false when it names no user.
bool sessionOf(const QJsonObject& object, int position, LogonSession& session) {
    session.id = object.value(QLatin1String("id")).toVariant().toString();
    if (session.id.isEmpty()) session.id = QString::number(position);
    session.userName = object.value(QLatin1String("user")).toString();
    const QJsonValue uid = object.value(QLatin1String("uid"));
    if (uid.isDouble()) {
        session.uid = static_cast<uid_t>(uid.toInteger());
        if (session.userName.isEmpty()) session.userName = UserInfo::userNameOf(session.uid);
    } else {
        uid_t found = 0;
        session.uid = UserInfo::uidOf(session.userName, found) ? found : LogonSession::kUnknownUid;
    }
    if (session.userName.isEmpty()) return false;
    session.domain = object.value(QLatin1String("domain")).toString();
    if (session.domain.isEmpty()) session.domain = UserInfo::domainName();
    session.sessionClass = object.value(QLatin1String("class")).toString(QStringLiteral("user"));
    session.type = object.value(QLatin1String("type")).toString(QStringLiteral("unspecified"));
    session.seat = object.value(QLatin1String("seat")).toString();
    session.tty = object.value(QLatin1String("tty")).toString();
    session.remote = object.value(QLatin1String("remote")).toBool(false);
    session.state = LogonSession::stateFromText(object.value(QLatin1String("state")).toString(QStringLiteral("active")));
    session.logonType = LogonSession::logonTypeFor(session.sessionClass, session.seat, session.tty, session.remote);
    session.environment = SessionEnvironment::ofRecord(session);
    const QJsonObject environment = object.value(QLatin1String("environment")).toObject();
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
        if (SessionEnvironment::isSessionVariable(it.key()) && it.value().isString())
            session.environment.insert(it.key(), it.value().toString());
    }
    return true;
}

}  // namespace

bool SessionFile::read(const QString& path, QList<LogonSession>& sessions, int& error, QString* errorText) {
    sessions.clear();
    error = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(file.exists() ? EACCES : ENOENT,
                    QStringLiteral("cannot read %1: %2").arg(path, file.errorString()), error, errorText);
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fail(EINVAL, QStringLiteral("%1 is not JSON: %2").arg(path, parseError.errorString()), error,
                    errorText);
    }
    const QJsonValue member = document.object().value(QLatin1String("sessions"));
    if (!document.isArray() && !member.isArray()) {
        return fail(EINVAL, QStringLiteral("%1 has no \"sessions\" array").arg(path), error, errorText);
    }
    const QJsonArray list = document.isArray() ? document.array() : member.toArray();
    for (int i = 0; i < list.size(); ++i) {
        LogonSession session;
        if (!list.at(i).isObject() || !sessionOf(list.at(i).toObject(), i + 1, session)) {
            return fail(EINVAL, QStringLiteral("%1: session %2 names no user").arg(path).arg(i + 1), error,
                        errorText);
        }
        sessions.append(session);
    }
    return true;
}
