#pragma once

#include <QString>

#include <sys/types.h>

// Where a named mutex lives. "Global\" names are shared by every user and live
// in <runFolder>/mutex; names with "Local\" or without a prefix belong to the
// calling account and live in <runFolder>/mutex/local-<uid>. The prefixes are
// recognised in any letter case; the rest of a name is case-sensitive, as on
// Windows. A name is first cut to MaxNameLength characters (prefix included).
//
// The rest of the name becomes one file name: ASCII letters, digits, "_", "-",
// "{" and "}" stay, every other UTF-8 byte is written as %XX, and ".lock" is
// appended. An escaped name holds no "/" and no ".", so it can never leave its
// folder nor clash with the per-user folders. An escaped name too long for a
// file name is replaced by the SHA-256 of the name in hex with ".hlock".
class MutexNames {
public:
    static constexpr int MaxNameLength = 259;

    struct Place {
        bool global = false;
        QString folder;    // the folder holding the file
        QString fileName;  // the escaped name
        QString path() const { return folder + QLatin1Char('/') + fileName; }
    };

    // The place of a name for the calling account; false for a name that is
    // empty after its prefix. Creates nothing.
    static bool placeOf(const QString& name, Place& place);

    // The escaped file name of a name without its prefix.
    static QString escape(const QString& bareName);

    // Creates the folder of a place when missing. The shared folder is made
    // world-writable with the sticky bit when the caller is root (so every
    // user can create mutexes but remove only their own); a per-user folder is
    // created with mode 0700 and must belong to the caller and be writable by
    // nobody else, else false (another account could swap its files).
    static bool ensureFolder(const Place& place);

    static QString globalFolder();
    static QString localFolder(uid_t uid);
};
