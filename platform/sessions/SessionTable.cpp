#include "sessions/SessionTable.h"

#include "sessions/LogindSessions.h"
#include "sessions/SessionFile.h"

#include <cstdlib>

const char* const SessionTable::kSessionsFileVariable = "QUILLARY_SESSIONS_FILE";

bool SessionTable::read(QList<LogonSession>& sessions, int& error, QString* errorText) {
    sessions.clear();
    error = 0;
    const char* file = std::getenv(kSessionsFileVariable);
    if (file && *file) return SessionFile::read(QString::fromLocal8Bit(file), sessions, error, errorText);
    return LogindSessions::read(sessions, error, errorText);
}
