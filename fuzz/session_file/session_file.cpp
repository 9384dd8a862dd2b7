// The logged-on sessions file that stands in for the session manager.
#include "FuzzInput.h"
#include "sessions/SessionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzInput::writeScratch("sessions.json", data, size);
    QList<LogonSession> sessions;
    int error = 0;
    QString text;
    SessionFile::read(path, sessions, error, &text);
    return 0;
}
