// Test helper started through createProcessAsUser: writes its real uid, its
// arguments, HOME and the session values of its environment ("env_<NAME>="
// lines, empty when unset) to the report file, then exits with the given
// code or dies by the given signal.
//   svcutil_whoami <report file> <exit code | "signal:N"> [arguments...]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (FILE* report = std::fopen(argv[1], "w")) {
        const char* home = std::getenv("HOME");
        std::fprintf(report, "uid=%u\nhome=%s\nargc=%d\n", unsigned(getuid()), home ? home : "", argc);
        for (int i = 0; i < argc; ++i) std::fprintf(report, "argv%d=%s\n", i, argv[i]);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_ID",
                                 "XDG_SESSION_TYPE", "http_proxy", "LD_PRELOAD"}) {
            const char* value = std::getenv(name);
            std::fprintf(report, "env_%s=%s\n", name, value ? value : "");
        }
        std::fclose(report);
    }
    if (std::strncmp(argv[2], "signal:", 7) == 0) {
        const int sig = std::atoi(argv[2] + 7);
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return std::atoi(argv[2]);
}
