// Sessions of the machine's users: the active session of a user, the account
// to start programs with, and the list of logged-on users.
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "sessions/SessionTable.h"

#include <cerrno>

namespace {

// The session table; a failure is logged as caller's.
bool readSessions(const char* caller, QList<LogonSession>& sessions) {
    int error = 0;
    if (SessionTable::read(sessions, error)) return true;
    QYLOG(ERROR, QStringLiteral("%1: WTSEnumerateSessions failed (%2)").arg(QLatin1String(caller)).arg(error));
    return false;
}

// The first active interactive session of user (key compared without regard
// to case); failures are logged as getActiveUserSessionId's.
bool findActiveSession(const QString& user, LogonSession& found) {
    QList<LogonSession> sessions;
    if (!readSessions("getActiveUserSessionId", sessions)) return false;
    for (const LogonSession& session : sessions) {
        if (session.state != LogonSession::State::Active || !session.isInteractive()) continue;
        if (session.userKey().compare(user, Qt::CaseInsensitive) != 0) continue;
        found = session;
        QYLOG(DEBUG, QStringLiteral("getActiveUserSessionId: %1").arg(session.id));
        return true;
    }
    return false;
}

}  // namespace

namespace MvQuillarySvcUtil {

bool getActiveUserSessionId(const QString& user, QString& sessionId) {
    LogonSession session;
    if (!findActiveSession(user, session)) return false;
    sessionId = session.id;
    return true;
}

std::optional<UserAccount> getUserToken(const QString& user, int& errorCode) {
    errorCode = 0;
    LogonSession session;
    if (!findActiveSession(user, session)) {
        errorCode = -1;
        QYLOG(ERROR, QStringLiteral("getUserToken: getActiveUserSessionId failed"));
        return std::nullopt;
    }
    UserAccount account;
    if (!UserAccount::lookup(session.uid, account, errorCode)) {
        QYLOG(ERROR, QStringLiteral("getUserToken: WTSQueryUserToken failed: %1").arg(errorCode));
        return std::nullopt;
    }
    return account;
}

bool getLogonUsers(QStringList& users) {
    QList<LogonSession> sessions;
    if (!readSessions("getLogonUsers", sessions)) return false;
    for (const LogonSession& session : sessions) {
        if (session.state == LogonSession::State::Closing || !session.isInteractive()) continue;
        const QString key = session.userKey();
        if (!users.contains(key)) users.append(key);
    }
    QYLOG(TRACE, QStringLiteral("getLogonUsers: %1").arg(users.join(QStringLiteral(", "))));
    return true;
}

}  // namespace MvQuillarySvcUtil
