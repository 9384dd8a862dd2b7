// Sessions of the machine's users: the active session of a user, the account
// to start programs with, and the list of logged-on users.
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "sessions/SessionEnvironment.h"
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

// The active desktop session of user (keys compared as sameUserId):
// of the user's active interactive sessions the first graphical one, else
// the first; failures are logged as getActiveUserSessionId's.
bool findActiveSession(const QString& user, LogonSession& found) {
    QList<LogonSession> sessions;
    if (!readSessions("getActiveUserSessionId", sessions)) return false;
    const LogonSession* chosen = nullptr;
    for (const LogonSession& session : sessions) {
        if (session.state != LogonSession::State::Active || !session.isInteractive()) continue;
        if (!MvQuillarySvcUtil::sameUserId(session.userKey(), user)) continue;
        if (!chosen || (session.isGraphical() && !chosen->isGraphical())) chosen = &session;
        if (chosen->isGraphical()) break;
    }
    if (!chosen) return false;
    found = *chosen;
    QYLOG(DEBUG, QStringLiteral("getActiveUserSessionId: %1").arg(found.id));
    return true;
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
    // What a program started in the session needs of it: display, session bus, the user's settings.
    account.sessionEnvironment = SessionEnvironment::of(session);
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
