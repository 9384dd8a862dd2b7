#include "crashdump/CrashHandler.h"

#include "crashdump/CrashDumpWriter.h"
#include "process/ChildReset.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const size_t kAltStackSize = 256 * 1024;

// What the handler uses at the crash, built in full before it is published.
struct PreparedPlan {
    std::string dumpFile;
    int reporterFd = -1;
    std::vector<std::string> texts;
    std::vector<char*> argv;  // over texts, null-terminated
    std::vector<char*> argvWithoutDump;  // the same, the dump's argument empty
    std::string empty;

    ~PreparedPlan() {
        if (reporterFd >= 0) ::close(reporterFd);
    }
};

std::atomic<PreparedPlan*> g_plan{nullptr};
// Set by the handler before it reads the plan: from then on no plan is freed.
std::atomic<bool> g_planInUse{false};
std::atomic<int> g_handling{0};
std::atomic<bool> g_crashed{false};

void handleFatalSignal(int signal, siginfo_t* info, void*);

bool isOurs(int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == handleFatalSignal;
}

// True when the dump was written, as a file this process made.
bool writeDump(const PreparedPlan& plan, int signal, const siginfo_t* info) {
    if (plan.dumpFile.empty()) return false;
    // A new file each time: whatever was there (a link included) is gone
    // first; what cannot be removed (another account's file in a shared
    // folder) is left alone and no dump is written.
    ::unlink(plan.dumpFile.c_str());
    const int fd = ::open(plan.dumpFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    CrashDumpWriter::write(fd, signal, info);
    ::fsync(fd);
    ::close(fd);
    return true;
}

// The reporter's child runs between fork and exec in a copy of a process
// whose other threads may have held library locks at the fork. Nothing there
// may take one: under AddressSanitizer the call into a function that does
// not return would itself (it reads the thread's stack bounds through stdio),
// so these two functions are left uninstrumented.
#define QUILLARY_NO_ASAN __attribute__((no_sanitize("address")))

[[noreturn]] QUILLARY_NO_ASAN void execReporter(const PreparedPlan& plan, bool dumpWritten) {
    // Nothing but the standard streams crosses into the reporter (its own
    // descriptor, closed on exec, still serves the exec itself).
    ChildReset::apply();
    char* const* argv = dumpWritten ? plan.argv.data() : plan.argvWithoutDump.data();
    ::syscall(SYS_execveat, plan.reporterFd, "", argv, environ, AT_EMPTY_PATH);
    ::_exit(127);
}

// How long a crashed process waits for its reporter: 60 s in steps of 50 ms.
constexpr int kReporterWaitSteps = 1200;

QUILLARY_NO_ASAN void runReporter(const PreparedPlan& plan, bool dumpWritten) {
    if (plan.reporterFd < 0) return;
    // _Fork runs no fork handlers: safe in a signal handler.
    const pid_t pid = ::_Fork();
    if (pid == 0) execReporter(plan, dumpWritten);
    if (pid < 0) return;
    // The reporter is waited for, but never without end: a reporter that
    // hangs must not keep the crashed process from ending (and being
    // restarted). It goes on by itself after that.
    int status = 0;
    const struct timespec step {0, 50 * 1000 * 1000};
    for (int waited = 0; waited < kReporterWaitSteps; ++waited) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        ::nanosleep(&step, nullptr);
    }
}

[[noreturn]] void dieWith(int signal) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signal, &defaults, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void handleFatalSignal(int signal, siginfo_t* info, void*) {
    int idle = 0;
    if (!g_handling.compare_exchange_strong(idle, 1)) {
        // Another thread handles a crash already; it ends the process.
        for (;;) ::pause();
    }
    g_crashed.store(true);
    g_planInUse.store(true);
    if (const PreparedPlan* plan = g_plan.load()) {
        const bool written = writeDump(*plan, signal, info);
        runReporter(*plan, written);
    }
    dieWith(signal);
}

// The installing thread's alternate stack, so that a stack overflow there
// still reaches the handler.
alignas(16) char g_altStack[kAltStackSize];
std::atomic<bool> g_altStackSet{false};

void installAltStack() {
    if (g_altStackSet.exchange(true)) return;
    stack_t stack {};
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    ::sigaltstack(&stack, nullptr);
}

}  // namespace

bool CrashHandler::install(int& error) {
    error = 0;
    CrashDumpWriter::prepare();
    installAltStack();
    struct sigaction action {};
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kFatalSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            error = errno;
            return false;
        }
    }
    return true;
}

bool CrashHandler::setPlan(const Plan& plan, int& error) {
    error = 0;
    auto* prepared = new PreparedPlan;
    prepared->dumpFile = QFile::encodeName(plan.dumpFile).toStdString();
    if (!plan.reporter.isEmpty()) {
        prepared->reporterFd = ::open(QFile::encodeName(plan.reporter).constData(), O_RDONLY | O_CLOEXEC);
        if (prepared->reporterFd < 0) {
            error = errno;
            delete prepared;
            return false;
        }
        prepared->texts.push_back(QFile::encodeName(plan.reporter).toStdString());
        for (const QString& argument : plan.reporterArguments) prepared->texts.push_back(argument.toStdString());
        for (std::string& text : prepared->texts) prepared->argv.push_back(text.data());
        prepared->argv.push_back(nullptr);
        prepared->argvWithoutDump = prepared->argv;
        // argv[0] is the reporter, so the dump's argument is one further on.
        if (plan.dumpArgument >= 0 && plan.dumpArgument < plan.reporterArguments.size())
            prepared->argvWithoutDump[size_t(plan.dumpArgument) + 1] = prepared->empty.data();
    }
    PreparedPlan* previous = g_plan.exchange(prepared);
    // A handler that may have read the previous plan keeps it.
    if (!g_planInUse.load()) delete previous;
    return true;
}

bool CrashHandler::hasCrashed() { return g_crashed.load(); }

bool CrashHandler::isInstalled() {
    for (int signal : kFatalSignals) {
        if (!isOurs(signal)) return false;
    }
    return true;
}

QList<int> CrashHandler::fatalSignals() { return QList<int>(std::begin(kFatalSignals), std::end(kFatalSignals)); }
