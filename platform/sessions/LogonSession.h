#pragma once

#include <QMap>
#include <QString>

#include <sys/types.h>

// One logon session of the machine, as the session table reports it. It
// stands for a Windows logon session together with the state of its
// terminal-services session.
struct LogonSession {
    // The session's state. Values reach logs: never renumber.
    enum class State {
        Active = 0,   // in the foreground of its seat, or a session without seat (logind "active")
        Online = 1,   // logged on but not in the foreground: connected or disconnected (logind "online")
        Closing = 2,  // logged out, processes still lingering (logind "closing"); not a live session
    };
    // How the user logged on, numbered as the Windows logon types.
    // Values reach logs: never renumber.
    enum class LogonType {
        Interactive = 2,        // a user-class session on a seat or a local terminal
        Network = 3,            // a user-class session with neither seat nor terminal (a remote command)
        Batch = 4,              // a background-class session (scheduled jobs)
        Service = 5,            // a manager, greeter or lock-screen class session
        RemoteInteractive = 10, // a remote user-class session with a terminal or seat (ssh with a tty)
    };

    // The uid of a session whose account is not known; no account has it.
    static constexpr uid_t kUnknownUid = static_cast<uid_t>(-1);

    QString id;        // the session id ("c1", "3")
    uid_t uid = kUnknownUid;
    QString userName;  // login name
    QString domain;    // logon domain: the machine's short host name unless a session file names one
    State state = State::Closing;
    LogonType logonType = LogonType::Network;
    QString sessionClass;  // logind class: "user", "greeter", "lock-screen", "background", "manager"
    QString type;          // logind type: "x11", "wayland", "tty", "mir", "unspecified"
    QString seat;          // empty when the session has no seat
    QString tty;           // empty when the session has no terminal
    bool remote = false;
    // Values of the session's environment that its record gives (the XDG
    // session values; from logind also the display and terminal; from a
    // session file what its "environment" member names). SessionEnvironment
    // completes them from the session's processes.
    QMap<QString, QString> environment;
    bool fromLogind = false;  // the record came from logind (its processes can be asked)

    // The user name key: domain, "-", user name.
    QString userKey() const { return domain + QLatin1Char('-') + userName; }
    // True for the logon types of a person at a desktop or terminal: interactive or remote interactive.
    bool isInteractive() const {
        return logonType == LogonType::Interactive || logonType == LogonType::RemoteInteractive;
    }

    // True for a session on a graphical display: type x11, wayland or mir, or
    // a local session whose environment names a display (a remote login's
    // forwarded display is no desktop of the machine).
    bool isGraphical() const {
        if (type == QLatin1String("x11") || type == QLatin1String("wayland") || type == QLatin1String("mir")) return true;
        return !remote && (environment.contains(QStringLiteral("DISPLAY")) ||
                           environment.contains(QStringLiteral("WAYLAND_DISPLAY")));
    }

    // The logon type logind's fields stand for (see LogonType).
    static LogonType logonTypeFor(const QString& sessionClass, const QString& seat, const QString& tty,
                                  bool remote);
    // The state of a logind state text; unknown texts give Closing (not live).
    static State stateFromText(const QString& state);
};
