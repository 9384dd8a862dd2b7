#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// An account from the password database: what a program started as that user
// runs with (the Linux form of a user's primary token).
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
    QString home;
    QString shell;
    std::vector<gid_t> groups;  // supplementary groups (primary group included), as initgroups sets them
    // "NAME=value" entries of the desktop session the account was taken for
    // (SessionEnvironment::of); empty when it stands for no session. A
    // program gets each as its UTF-8 bytes.
    QStringList sessionEnvironment;

    // Looks the account of uid up in the password and group databases. False
    // with error ENOENT when there is no such account, else the lookup's errno.
    static bool lookup(uid_t uid, UserAccount& account, int& error);

    // The environment a program started for this user gets, built from the
    // password database and never from the caller's environment: HOME, USER,
    // LOGNAME, SHELL, PATH and XDG_RUNTIME_DIR=/run/user/<uid>, then the
    // session's entries (sessionEnvironment, which replace those of the same
    // name), as "NAME=value" bytes (the texts above in UTF-8), each name once.
    QByteArrayList environment() const;

    // base with the entries of overrides added, an entry of overrides
    // replacing the one of base with the same name (the bytes before the
    // first '=', or the whole entry without one, compared as bytes); each
    // name once, in the order of first appearance. Bytes pass unchanged,
    // whatever their encoding.
    static QByteArrayList mergedEnvironment(const QByteArrayList& base, const QByteArrayList& overrides);
};
