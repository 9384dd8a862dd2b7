#include "process/DetachedStart.h"

#include "process/ChildReset.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(int reportFd) {
    const int code = errno;
    const ssize_t ignored = ::write(reportFd, &code, sizeof code);
    (void)ignored;
    _exit(127);
}

}  // namespace

bool DetachedStart::start(const ProgramFile& program, const QStringList& arguments, const QString& workingFolder,
                          int& error) {
    error = 0;
    if (!program.isOpen()) {
        error = EBADF;
        return false;
    }
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls are made.
    std::vector<QByteArray> items{program.path().toLocal8Bit()};
    for (const QString& argument : arguments)
        items.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : items)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray folder = workingFolder.toLocal8Bit();
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        error = errno;
        return false;
    }
    // Why the program could not start comes back through a close-on-exec
    // pipe: an exec that succeeds closes it with nothing written.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        ::close(devNull);
        return false;
    }
    const int programFd = program.fd();
    const pid_t middle = ::fork();
    if (middle == 0) {
        ChildReset::apply();
        const pid_t pid = ::fork();
        if (pid < 0)
            fail(report[1]);
        if (pid > 0)
            _exit(0);
        if (::dup2(devNull, STDIN_FILENO) < 0)
            fail(report[1]);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
            fail(report[1]);
        if (::fcntl(programFd, F_SETFD, 0) != 0)
            fail(report[1]);
        ::fexecve(programFd, argv.data(), environ);
        fail(report[1]);
    }
    const int forkError = middle < 0 ? errno : 0;
    ::close(report[1]);
    ::close(devNull);
    if (middle < 0) {
        ::close(report[0]);
        error = forkError;
        return false;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        error = code;
        return false;
    }
    return true;
}
