/*
 * Reads logind's session table into LogonSession records. It fetches the session ids first and
 * then asks for each property in a separate call, so a session can end in between: without a uid
 * it is skipped, while a text property that cannot be read is left empty. LogonSession derives
 * state and logon type from the raw texts, and the environment starts from the filled record
 * before display and terminal number are added.
 */
#include "sessions/LogindSessions.h"

#include "sessions/SessionEnvironment.h"

#include "users/UserInfo.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A text property of a session; empty when the session has none.
template <typename Getter>
QString textOf(Getter getter, const char* session) {
    char* value = nullptr;
    if (getter(session, &value) < 0 || !value) return QString();
    const QString text = QString::fromUtf8(value);
    // sd-login allocates the string for the caller, who must free it; the QString holds its own
    // copy.
    std::free(value);
    return text;
}

}  // namespace

bool LogindSessions::read(QList<LogonSession>& sessions, int& error, QString* errorText) {
    sessions.clear();
    error = 0;
    char** ids = nullptr;
    const int count = sd_get_sessions(&ids);
    if (count < 0) {
        if (count == -ENOENT) return true;  // logind is not running here
        // sd-login returns errors as negative errno values.
        error = -count;
        if (errorText) *errorText = QStringLiteral("sd_get_sessions failed");
        return false;
    }
    const QString domain = UserInfo::domainName();
    for (int i = 0; i < count; ++i) {
        const char* id = ids[i];
        LogonSession session;
        session.id = QString::fromUtf8(id);
        if (sd_session_get_uid(id, &session.uid) < 0) continue;  // ended meanwhile
        session.userName = UserInfo::userNameOf(session.uid);
        // An account without a name goes by its number, so uid 1000 gives "1000".
        if (session.userName.isEmpty()) session.userName = QString::number(session.uid);
        session.domain = domain;
        session.state = LogonSession::stateFromText(textOf(sd_session_get_state, id));
        session.sessionClass = textOf(sd_session_get_class, id);
        session.type = textOf(sd_session_get_type, id);
        session.seat = textOf(sd_session_get_seat, id);
        session.tty = textOf(sd_session_get_tty, id);
        // A negative result, an error, counts as not remote.
        session.remote = sd_session_is_remote(id) > 0;
        session.logonType =
            LogonSession::logonTypeFor(session.sessionClass, session.seat, session.tty, session.remote);
        session.fromLogind = true;
        // Called after the fields above are set, because it works from the record.
        session.environment = SessionEnvironment::ofRecord(session);
        const QString display = textOf(sd_session_get_display, id);
        if (!display.isEmpty()) session.environment.insert(QStringLiteral("DISPLAY"), display);
        unsigned vt = 0;
        // Number 0 means that the session has no virtual terminal.
        if (sd_session_get_vt(id, &vt) >= 0 && vt > 0) session.environment.insert(QStringLiteral("XDG_VTNR"), QString::number(vt));
        sessions.append(session);
    }
    // The ids are freed in a loop of their own, so that sessions skipped above are covered too.
    for (int i = 0; i < count; ++i) std::free(ids[i]);
    std::free(ids);
    return true;
}
