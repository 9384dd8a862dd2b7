#pragma once

#include "process/UserAccount.h"

#include <QString>

// Hands a private crash dump to the user whose program sends it: a copy in a
// folder of that user's own, which only that user (and root) can read. The
// dump itself stays private to the service.
class DumpHandOver {
public:
    // The largest dump handed over (a dump is a text of a few hundred KiB).
    static constexpr qint64 kMaxDumpBytes = 64 * 1024 * 1024;

    // Copies dump (read with the caller's rights) to
    // <parent>/<account's uid>/<dump's file name> and returns the copy's path
    // in copy. parent is created when missing (mode 0711: entered, not
    // listed, by others) and must be a folder of the calling account; the
    // user's folder is made the user's, mode 0700, and the copy (mode 0600)
    // is written with the user's file identity, so nothing placed in the
    // user's folder can make it land elsewhere. Replaces an earlier copy.
    // False with error (an errno value) when any step fails: ENOENT/EACCES
    // for an unreadable dump, EFBIG for one larger than kMaxDumpBytes,
    // ENOTDIR/EPERM for a parent or user folder that is a link or another
    // account's.
    static bool copyForUser(const QString& dump, const UserAccount& account, const QString& parent, QString& copy,
                            int& error);
};
