// Test helper started through createProcessAsUser: writes its real uid and
// its whole environment, one "NAME=value" line each, to the report file, then
// exits with 0.
//   svcutil_environ <report file>
#include <unistd.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* report = std::fopen(argv[1], "w");
    if (!report) return 3;
    std::fprintf(report, "#uid=%u\n", unsigned(getuid()));
    for (char** entry = environ; *entry; ++entry) std::fprintf(report, "%s\n", *entry);
    std::fclose(report);
    return 0;
}
