#pragma once

#include <QString>
#include <QStringList>

// The install proxy's command line (without the program path): exactly one
// item, the client identifier "<application id>:<user id>", split at the
// first ":". Both parts must be 1 to kMaxPartLength characters without
// control characters; the user id may hold further colons.
struct InstProxyCommandLine {
    static const int kMaxPartLength = 256;
    // The exit code of a refused command line.
    static const int kRefusedExitCode = -1;

    bool ok = false;
    QString clientId;
    QString appId;
    QString userId;
    QString error;  // why the line was refused

    static InstProxyCommandLine parse(const QStringList& items);
};
