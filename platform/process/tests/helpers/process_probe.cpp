// Test helper: writes what it runs with to a report file, then exits.
//   process_probe <report file> <exit code | "signal:N" | "result:R[:S|:hold]"> [arguments...]
// "result:R" reports R through its ResultChannel and exits with R (the
// status keeps R's low 8 bits); ":S" exits with S instead; ":hold" leaves a
// child behind that holds the channel open for 5 s.
// The report holds one "key=value" line each: uid, gid, groups (sorted,
// comma-separated), stdin (where fd 0 points), fds (open descriptors above 2,
// comma-separated), argc, argv<N> for every argument, and env:<NAME>=<value>
// for every environment variable.
#include "process/ResultChannel.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string openDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return list;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    closedir(dir);
    return list;
}

std::string groups() {
    std::vector<gid_t> ids(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    if (!ids.empty() && getgroups(static_cast<int>(ids.size()), ids.data()) < 0) ids.clear();
    std::sort(ids.begin(), ids.end());
    std::string list;
    for (gid_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const bool adopted = argc >= 3 && std::strncmp(argv[2], "result:", 7) == 0 && ResultChannel::adopt();
    if (argc < 3) return 2;
    const std::string inherited = openDescriptors();
    FILE* report = std::fopen(argv[1], "w");
    if (!report) return 3;
    char stdinTarget[256] = {};
    ssize_t n = readlink("/proc/self/fd/0", stdinTarget, sizeof(stdinTarget) - 1);
    if (n < 0) n = 0;
    stdinTarget[n] = '\0';
    std::fprintf(report, "uid=%u\ngid=%u\ngroups=%s\nstdin=%s\nfds=%s\nargc=%d\n", unsigned(getuid()),
                 unsigned(getgid()), groups().c_str(), stdinTarget, inherited.c_str(), argc);
    for (int i = 0; i < argc; ++i) std::fprintf(report, "argv%d=%s\n", i, argv[i]);
    for (char** e = environ; *e; ++e) std::fprintf(report, "env:%s\n", *e);
    std::fclose(report);
    if (std::strncmp(argv[2], "signal:", 7) == 0) {
        const int sig = std::atoi(argv[2] + 7);
        signal(sig, SIG_DFL);
        raise(sig);
        return 4;
    }
    if (std::strncmp(argv[2], "result:", 7) == 0) {
        const long result = std::strtol(argv[2] + 7, nullptr, 10);
        const char* rest = std::strchr(argv[2] + 7, ':');
        if (rest && std::strcmp(rest, ":hold") == 0 && fork() == 0) {
            sleep(5);
            _exit(0);
        }
        if (adopted) ResultChannel::finish(static_cast<int>(result));
        return rest && rest[1] >= '0' && rest[1] <= '9' ? std::atoi(rest + 1) : static_cast<int>(result);
    }
    return std::atoi(argv[2]);
}
