#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The process's handler of fatal signals, the Linux form of an
// unhandled-exception filter with a minidump writer. When SIGSEGV, SIGBUS,
// SIGFPE, SIGILL or SIGABRT reaches the process, the handler:
//   1. marks the process as crashed (hasCrashed);
//   2. writes the plan's dump file anew (mode 0600, never through a symbolic
//      link): the signal, its code and fault address, the process and thread
//      ids, a backtrace of the crashing thread and a copy of /proc/self/maps;
//   3. starts the plan's reporter with the plan's arguments and the process's
//      environment (no descriptor but the standard streams crosses over) and
//      waits until it exits;
//   4. ends the process with the signal's default action, so whoever waits
//      for it sees the signal.
// Only the first fatal signal is handled; one that arrives on another thread
// meanwhile waits until the process ends. Everything the handler needs is
// prepared by setPlan, so that at the crash it makes only async-signal-safe
// system calls. The handler runs on an alternate stack on the thread that
// called install (a stack overflow there is still reported); other threads
// run it on their own stack.
class CrashHandler {
public:
    struct Plan {
        QString dumpFile;               // absolute path; its folder must exist
        QString reporter;               // program run after the dump; empty for none
        QStringList reporterArguments;  // its argv[1..] (argv[0] is reporter)
        // The index in reporterArguments of the one that names the dump
        // file; when the dump could not be written (another account's file
        // in its place, say) it is passed empty, so the reporter never gets
        // the name of a file this process did not write. -1: none.
        int dumpArgument = -1;
    };

    // Installs the handler for the fatal signals; again later, installs it
    // once more (the handler then stays the last one set). False with errno.
    static bool install(int& error);
    // Replaces the plan, also while a crash is being handled on another
    // thread. The reporter is opened now, and what is started at the crash
    // is that opened file whatever happens to its path meanwhile. False with
    // errno (the previous plan stays) when the reporter cannot be opened.
    static bool setPlan(const Plan& plan, int& error);
    // True once the handler has run in this process.
    static bool hasCrashed();
    // True while the handler is the disposition of every fatal signal.
    static bool isInstalled();
    // The fatal signals handled.
    static QList<int> fatalSignals();
};
