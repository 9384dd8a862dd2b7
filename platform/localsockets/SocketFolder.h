#pragma once

#include <QString>

// The folders local sockets live in. The service's names live in the run
// folder, which only root or the service's own account may write, so no
// other account can plant a socket where clients look for the service; names
// served by a user's own processes live in a folder that user owns and no one
// else may enter. A listener prepares the folder of its scope before it
// listens; nothing in it is trusted unless the folder passed these checks.
class SocketFolder {
public:
    enum class Scope {
        Service,  // KnownFolders::runFolder(): owned by root or the caller, mode 0755
        User,     // KnownFolders::userRunFolder(): owned by the caller, mode 0700
    };
    enum class Status {
        Ready,     // the folder existed and passed, or was made
        Replaced,  // an existing folder failed the checks; it was moved aside and made anew
        Refused,   // the folder fails the checks and could not be replaced
    };

    static QString pathOf(Scope scope);
    // Makes the folder of scope ready to hold the caller's sockets: made when
    // missing (with missing parents); an existing one must be a real folder
    // (not a link), owned by root or the calling account (User: the calling
    // account) and writable by no other account (User: not open to others at
    // all). One that is not is renamed to "<folder>.untrusted-<ms since
    // epoch>" and made anew (Replaced). note receives what was wrong and what
    // was done (Replaced, Refused).
    static Status prepare(Scope scope, QString* note = nullptr);
    // True when the folder of scope exists and passes the checks; why says
    // what fails otherwise.
    static bool isTrusted(Scope scope, QString* why = nullptr);
};
