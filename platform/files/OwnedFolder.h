#pragma once

#include <QString>

#include <sys/stat.h>

// A folder that must belong to the caller (or root) and be writable by no
// other account, such as the run folder of the service's sockets or a user's
// private temporary folder: what is found in it can then be trusted. An
// existing folder that fails the checks is moved aside, never used.
class OwnedFolder {
public:
    enum class Access {
        OthersMayEnter,  // mode 0755; root may own it as well as the caller
        Private,         // mode 0700; only the caller may own it
    };
    enum class Status {
        Ready,     // the folder existed and passed, or was made
        Replaced,  // an existing folder failed the checks; it was moved aside and made anew
        Refused,   // the folder fails the checks and could not be replaced
    };

    // Makes path ready: made when missing (with missing parents); an
    // existing one must be a real folder (not a link) owned as access says
    // and writable by no other account (Private: not open to others at all).
    // One that is not is renamed to "<path>.untrusted-<ms since epoch>" and
    // made anew. note receives what was wrong and what was done. Calls of one
    // process are taken one at a time.
    static Status prepare(const QString& path, Access access, QString* note = nullptr);
    // True when path exists and passes the checks; why says what fails.
    static bool isTrusted(const QString& path, Access access, QString* why = nullptr);
    // Why a folder of these attributes (as fstat of an open one gives them)
    // fails the checks of access; empty when it passes. The one rule for
    // folders found open through a descriptor too.
    static QString failureOf(const struct stat& info, Access access);
};
