#pragma once

#include "sessions/LogonSession.h"

#include <QList>
#include <QString>

// Reads a session table from a JSON file instead of logind. The file holds an
// object with a member "sessions" (or just an array) of session objects, in
// the order they are reported:
//
//   { "sessions": [
//       { "id": "c1", "user": "jdoe", "class": "user", "type": "x11",
//         "seat": "seat0", "state": "active",
//         "environment": { "DISPLAY": ":0", "DBUS_SESSION_BUS_ADDRESS":
//                          "unix:path=/run/user/1000/bus",
//                          "http_proxy": "http://proxy.example:3128" } },
//       { "id": "7", "user": "jdoe", "class": "user", "type": "tty",
//         "tty": "pts/0", "remote": true, "state": "online" },
//       { "id": "9", "user": "jdoe", "class": "background", "state": "active" } ] }
//
// Members of a session object (all optional except "user" or "uid"):
//   "id"      text, the session id (default: its position, counting from 1)
//   "user"    text, the login name (default: the name of "uid" in the password database)
//   "uid"     integer (default: the uid of "user" in the password database,
//             else LogonSession::kUnknownUid, which belongs to no account)
//   "domain"  text, the logon domain (default: the machine's short host name)
//   "class"   "user" (default), "greeter", "lock-screen", "background", "manager"
//   "type"    "x11", "wayland", "tty", "mir", "unspecified" (default)
//   "seat"    text, empty or absent for none
//   "tty"     text, empty or absent for none
//   "remote"  bool (default false)
//   "state"   "active", "online" (logged on, not in the foreground: a connected
//             or disconnected session) or "closing" (default "active")
//   "environment"  object of texts: the session's environment as its
//             processes have it (only the names SessionEnvironment takes:
//             display, session bus, XDG values, language, proxy variables;
//             others are ignored). XDG_SESSION_ID, XDG_SESSION_TYPE,
//             XDG_SESSION_CLASS and XDG_SEAT default to the session's id,
//             type, class and seat.
// The logon type follows from class, seat, tty and remote as for logind
// (LogonSession::logonTypeFor).
class SessionFile {
public:
    // False with error EINVAL (text says why) for a file that is not such a
    // JSON document, the read errno for a file that cannot be read.
    static bool read(const QString& path, QList<LogonSession>& sessions, int& error,
                     QString* errorText = nullptr);
};
