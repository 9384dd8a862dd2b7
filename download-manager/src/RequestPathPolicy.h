#pragma once

#include <QString>
#include <QStringList>

// Which folders a request read back from a request log file may name. The
// file is outside input: a folder it names is later emptied and deleted, and
// a program it names may be started, so only places inside the library's
// download folders are taken: the folder of the request log file itself,
// the default destination "<system drive>/Melverin", the library's data
// folder "<local data>/Melverin/Melverin Download Manager", and folders the
// process trusted explicitly (trust). Paths are compared after cleaning;
// a path with "." or ".." elements, a relative folder or one that is a root
// itself is refused.
class RequestPathPolicy {
public:
    explicit RequestPathPolicy(const QString& requestLogFile);

    // Adds a folder (for the whole process) below which requests may work.
    static void trust(const QString& folder);

    // An absolute folder strictly inside one of the allowed folders.
    bool isAllowedFolder(const QString& path, QString* reason = nullptr) const;
    // A program path: relative without "." or ".." elements, or an absolute
    // path allowed as isAllowedFolder allows folders.
    bool isAllowedProgram(const QString& path, QString* reason = nullptr) const;

    const QStringList& roots() const { return m_roots; }

private:
    static bool hasDotElements(const QString& path);
    QStringList m_roots;
};
