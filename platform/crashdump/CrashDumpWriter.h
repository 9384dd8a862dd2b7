#pragma once

#include <signal.h>

// Writes the dump of a crash to an open descriptor, from a signal handler:
// only async-signal-safe calls, no allocation. The dump is text:
//   Quillary crash dump
//   signal: <number> (<name>)
//   code: <si_code>
//   address: 0x<fault address>
//   pid: <process id>
//   tid: <thread id>
//   backtrace:
//   <one frame a line, as backtrace_symbols_fd writes them>
//   maps:
//   <the contents of /proc/self/maps>
class CrashDumpWriter {
public:
    // Loads what backtrace() needs on its first call, so that the handler's
    // call allocates nothing. Call once before any crash.
    static void prepare();
    // Writes the dump of signal (info may be null).
    static void write(int fd, int signal, const siginfo_t* info);
    // "SIGSEGV" and the others handled; "signal" for any other.
    static const char* signalName(int signal);
};
