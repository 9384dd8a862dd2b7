#pragma once

#include <QString>

#include <sys/types.h>

// The INI files that clients register with the service. The service runs
// with more rights than its clients, so it writes into such a file only when
// the client's own account may write it, and then writes as that account:
// a client cannot make the service change a file the client could not
// change itself (through a symbolic link, another user's file, a system
// file). Reads follow the profile-string rules of ProfileIni.
class ClientIniAccess {
public:
    enum class PathCheck {
        Writable,     // a regular file that the account owns or may write
        Missing,      // empty path, or nothing exists there
        NotWritable,  // not a regular file, or the account may not write it
    };

    // Resolves path (a Windows path is mapped to its place first; symbolic
    // links are followed to the file they name) with the account uid's own
    // file-system identity, so the answer tells nothing about folders that
    // account may not look into, and checks the file found against the
    // account: its owner, or its mode bits for the account's uid, primary
    // group and supplementary groups. Root passes every regular file.
    // canonicalPath (when given) receives the resolved path, which is what
    // the service stores and later writes.
    static PathCheck checkPath(const QString& path, uid_t uid, QString* canonicalPath = nullptr);

    // The default bound of a client INI's size (the service's setting
    // Clients/MaxIniBytes).
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;

    // The value of key in section of file, or defaultValue, cut to 511
    // characters as a profile-string read into a 512-character buffer cuts
    // it. Read with the account uid's file-system identity: a file the
    // account may not read gives defaultValue. Only a regular file of at
    // most maxBytes bytes is read, opened without blocking and without
    // following a link in place of the file; anything else (a FIFO, a
    // device, a link, a larger file) gives defaultValue at once.
    static QString read(const QString& file, uid_t uid, const QString& section, const QString& key,
                        const QString& defaultValue, qint64 maxBytes = kDefaultMaxBytes);

    // Writes key=value into section of file as the account uid: the file must
    // still be the resolved, writable file checkPath accepted (no link or
    // other file swapped in since). The file is replaced atomically by a file
    // of that account. False, with *error (when given) saying why, when the
    // check fails, the account cannot be taken or the write fails.
    static bool write(const QString& file, uid_t uid, const QString& section, const QString& key,
                      const QString& value, QString* error = nullptr);
};
