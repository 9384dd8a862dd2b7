#pragma once

#include "sessions/LogonSession.h"

#include <QList>
#include <QString>

// The sessions logind knows (libsystemd's sd-login), in its order. A machine
// without logind (a container) has no sessions: an empty list, true.
class LogindSessions {
public:
    // False (error = the failing call's errno) when the session list cannot be
    // read. A session that ends while it is being read is left out.
    static bool read(QList<LogonSession>& sessions, int& error, QString* errorText = nullptr);
};
