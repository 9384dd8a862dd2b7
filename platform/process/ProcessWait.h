#pragma once

#include <sys/types.h>

// Waits for a child process of the caller to end and reaps it, the
// counterpart of waiting on a process handle and reading its exit code.
class ProcessWait {
public:
    struct Result {
        bool ended = false;     // the child ended and was reaped
        bool timedOut = false;  // the time-out passed first; the child still runs and is not reaped
        int error = 0;          // errno of a failed wait (ECHILD: pid is no child of the caller)
        bool signaled = false;  // it ended by a signal (signal holds it) rather than by exiting
        int exitCode = -1;      // its exit status when it exited
        int signal = 0;
    };
    // Waits until the child pid ends, at most timeoutMs milliseconds
    // (negative: without time-out). The wait sleeps on a pidfd where the
    // kernel has them, so it ends as soon as the child does; interrupted
    // waits are resumed. Blocks the calling thread.
    static Result wait(pid_t pid, int timeoutMs = -1);
};
