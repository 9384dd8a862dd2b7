#pragma once

#include "profileini/IniDocument.h"

#include <QString>

#include <functional>

// One request log file on disk: read as a whole (by its byte-order mark) and
// changed as a whole. A change runs under a lock shared by every thread and
// process (the in-process lock, then the file's own lock), re-reads the file,
// applies the change and replaces the file atomically as UTF-16LE with a
// byte-order mark, so concurrent writers lose no entry and a crash leaves
// the old or the new file.
class RequestLogFile {
public:
    explicit RequestLogFile(const QString& path) : m_path(path) {}

    const QString& path() const { return m_path; }
    bool exists() const;
    // The file's document; empty when it is missing or unreadable.
    IniDocument read() const;
    // change returns false to leave the file untouched.
    bool edit(const std::function<bool(IniDocument&)>& change, QString* error = nullptr) const;
    // Creates the file with [Preferences] VERSION=1.2 when it does not exist.
    bool createIfMissing(QString* error = nullptr) const;

private:
    QString m_path;
};
