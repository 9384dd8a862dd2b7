#pragma once

// Whether the machine serves several interactive users at once, the Linux
// counterpart of a terminal server in multi-user mode (a single-user remote
// desktop does not count there, and a single local user does not count here).
class TerminalServer {
public:
    // True when a live user session of the session table (logind, or the
    // session file of SessionTable) is a remote login, when live user
    // sessions sit on more than one seat, or when logind knows more than one
    // seat (a multi-seat machine). False when none of this holds or the
    // sessions cannot be read.
    static bool isTerminalServer();
};
