#include "sessions/TerminalServer.h"

#include "sessions/SessionTable.h"

#include <QSet>
#include <cstdlib>
#include <systemd/sd-login.h>

namespace {

// The number of seats logind knows; 0 without logind.
int logindSeats()
{
    char** seats = nullptr;
    const int n = sd_get_seats(&seats);
    if (seats) {
        for (int i = 0; i < n; ++i) free(seats[i]);
        free(seats);
    }
    return n < 0 ? 0 : n;
}

}  // namespace

bool TerminalServer::isTerminalServer()
{
    QList<LogonSession> sessions;
    int error = 0;
    if (!SessionTable::read(sessions, error)) return false;
    QSet<QString> seats;
    for (const LogonSession& s : sessions) {
        if (s.state == LogonSession::State::Closing || s.sessionClass != QLatin1String("user")) continue;
        if (s.remote) return true;
        if (!s.seat.isEmpty()) seats.insert(s.seat);
    }
    if (seats.size() > 1) return true;
    // A recorded session table describes the whole situation.
    if (std::getenv(SessionTable::kSessionsFileVariable)) return false;
    return logindSeats() > 1;
}
