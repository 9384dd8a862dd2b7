// Test helper of the crash handler.
//   crashdump_probe <mode> <dump file> <report file>
// installs the handler with a plan that writes <dump file> and runs this
// program again as the reporter ("report <report file> <arguments...>"),
// then crashes as mode says: segv, bus, fpe, ill (raised), abort, fault (a
// store to an unmapped address), threads (two threads crash at once),
// exit (ends normally).
//   crashdump_probe report <report file> <arguments...>
// appends "run" and its arguments and open descriptors (one a line) to the
// file. The plan names the dump after "--dump" (empty when it was not written).
#include "crashdump/CrashHandler.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int report(int argc, char** argv) {
    FILE* out = std::fopen(argv[2], "a");
    if (!out) return 3;
    std::fprintf(out, "run\n");
    for (int i = 3; i < argc; ++i) std::fprintf(out, "arg=%s\n", argv[i]);
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd < 3 || fd == own || fd == fileno(out)) continue;
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
            fds += std::string(entry->d_name) + ":" + (n > 0 ? target : "?") + " ";
        }
        closedir(dir);
    }
    std::fprintf(out, "fds=%s\n", fds.c_str());
    std::fclose(out);
    return 0;
}

void* crashThread(void*) {
    pthread_kill(pthread_self(), SIGSEGV);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return report(argc, argv);
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    int error = 0;
    if (!CrashHandler::install(error)) return 4;
    CrashHandler::Plan plan;
    plan.dumpFile = QString::fromLocal8Bit(argv[2]);
    plan.reporter = QString::fromLocal8Bit(argv[0]);
    plan.reporterArguments =
        QStringList{"report", QString::fromLocal8Bit(argv[3]), "two words", "--flag", "--dump", plan.dumpFile};
    plan.dumpArgument = 5;
    if (!CrashHandler::setPlan(plan, error)) return 5;

    if (mode == "segv") raise(SIGSEGV);
    if (mode == "bus") raise(SIGBUS);
    if (mode == "fpe") raise(SIGFPE);
    if (mode == "ill") raise(SIGILL);
    if (mode == "abort") abort();
    if (mode == "fault") {
        volatile int* unmapped = reinterpret_cast<volatile int*>(std::strtoul("16", nullptr, 10));
        *unmapped = 1;
    }
    if (mode == "threads") {
        pthread_t a, b;
        pthread_create(&a, nullptr, crashThread, nullptr);
        pthread_create(&b, nullptr, crashThread, nullptr);
        pthread_join(a, nullptr);
        pthread_join(b, nullptr);
    }
    return CrashHandler::hasCrashed() ? 6 : 0;
}
