#pragma once

// Puts a freshly forked child into the state a started program should begin
// in: no blocked signals, every handler back to its default, a session of its
// own, and every descriptor above the standard streams closed on exec.
// Async-signal-safe: call it between fork and exec only.
class ChildReset {
public:
    static void apply();
};
