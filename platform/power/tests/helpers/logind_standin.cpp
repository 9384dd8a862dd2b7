// A stand-in for logind's manager object, for tests. Two forms:
//   logind_standin <record file> [<CanReboot answer>]
//     serves on the bus DBUS_SYSTEM_BUS_ADDRESS names until it is killed;
//   logind_standin <bus address> <CanReboot answer> <record file>
//     serves on the given private bus and ends when its standard input closes.
// Either way it owns org.freedesktop.login1, answers CanReboot and CanPowerOff
// with the answer ("yes" unless given), writes "Reboot <interactive>" for each
// Reboot call, one a line, to the record file, and prints "ready" once the
// name is its own.
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

const char* g_answer = "yes";
const char* g_record = nullptr;

int canDo(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "s", g_answer);
}

int reboot(sd_bus_message* m, void*, sd_bus_error*)
{
    int interactive = 0;
    const int r = sd_bus_message_read(m, "b", &interactive);
    if (r < 0) return r;
    if (FILE* f = std::fopen(g_record, "a")) {
        std::fprintf(f, "Reboot %d\n", interactive);
        std::fclose(f);
    }
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CanReboot", "", "s", canDo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CanPowerOff", "", "s", canDo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

int serve(sd_bus* bus, bool untilStdinCloses)
{
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                                 nullptr) < 0)
        return 4;
    if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) return 5;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {}
        if (r < 0) return 6;
        if (!untilStdinCloses) {
            if (sd_bus_wait(bus, UINT64_MAX) < 0) return 6;
            continue;
        }
        struct pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                                {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) break;
        }
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    sd_bus* bus = nullptr;
    if (argc == 4) {
        g_answer = argv[2];
        g_record = argv[3];
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0)
            return 3;
        return serve(bus, true);
    }
    if (argc < 2 || argc > 3) return 2;
    g_record = argv[1];
    if (argc > 2) g_answer = argv[2];
    if (sd_bus_open_system(&bus) < 0) return 1;
    return serve(bus, false);
}
