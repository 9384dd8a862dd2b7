#include "process/ProcessWait.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowMs()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void fill(ProcessWait::Result& r, int status)
{
    r.ended = true;
    if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.signal = WTERMSIG(status);
    } else {
        r.exitCode = WEXITSTATUS(status);
    }
}

// One reaping attempt: 1 reaped, 0 still running (only with WNOHANG), -1 error.
int reap(pid_t pid, int flags, ProcessWait::Result& r)
{
    for (;;) {
        int status = 0;
        const pid_t rc = ::waitpid(pid, &status, flags);
        if (rc == pid) {
            fill(r, status);
            return 1;
        }
        if (rc == 0) return 0;
        if (errno == EINTR) continue;
        r.error = errno;
        return -1;
    }
}

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

ProcessWait::Result ProcessWait::wait(pid_t pid, int timeoutMs)
{
    Result r;
    if (pid <= 0) {
        r.error = ECHILD;
        return r;
    }
    if (timeoutMs < 0) {
        reap(pid, 0, r);
        return r;
    }
    const long long deadline = nowMs() + timeoutMs;
    const int fd = openPidfd(pid);
    if (fd < 0 && errno == ESRCH) {
        reap(pid, WNOHANG, r);  // gone already; ECHILD when it was never ours
        if (!r.ended && !r.error) r.error = ECHILD;
        return r;
    }
    for (;;) {
        const int state = reap(pid, WNOHANG, r);
        if (state != 0) break;
        const long long left = deadline - nowMs();
        if (left <= 0) {
            r.timedOut = true;
            break;
        }
        if (fd >= 0) {
            struct pollfd p {fd, POLLIN, 0};
            ::poll(&p, 1, int(left > 1000 ? 1000 : left));
        } else {
            // No pidfd on this kernel: look again after a short pause.
            const struct timespec pause {0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (fd >= 0) ::close(fd);
    return r;
}
