/*
 * Maps logind's texts to the enums of LogonSession by exact, case-sensitive comparison, with a
 * fixed result for unknown texts.
 */
#include "sessions/LogonSession.h"

LogonSession::LogonType LogonSession::logonTypeFor(const QString& sessionClass, const QString& seat,
                                                   const QString& tty, bool remote) {
    if (sessionClass == QLatin1String("background")) return LogonType::Batch;
    // An empty or unknown class ends here too, whatever its seat or terminal.
    if (sessionClass != QLatin1String("user")) return LogonType::Service;
    const bool hasTerminal = !seat.isEmpty() || !tty.isEmpty();
    if (!hasTerminal) return LogonType::Network;
    // A remote session with tty "pts/0" gives RemoteInteractive; without seat and tty it was
    // already Network.
    return remote ? LogonType::RemoteInteractive : LogonType::Interactive;
}

LogonSession::State LogonSession::stateFromText(const QString& state) {
    if (state == QLatin1String("active")) return State::Active;
    if (state == QLatin1String("online")) return State::Online;
    return State::Closing;
}
