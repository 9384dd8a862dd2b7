#pragma once

#include "sessions/LogonSession.h"

#include <QList>
#include <QString>

// The machine's logon sessions: from logind, or from a session file when the
// environment variable QUILLARY_SESSIONS_FILE names one (tests and machines
// without logind set up any situation that way; the file format is described
// in SessionFile.h).
class SessionTable {
public:
    // The variable that names a session file.
    static const char* const kSessionsFileVariable;

    // Fills sessions with every session in the source's order. On failure
    // returns false, sessions holds what was read before the failure, error
    // holds a positive errno value and *errorText (when given) says why.
    static bool read(QList<LogonSession>& sessions, int& error, QString* errorText = nullptr);
};
