// A stand-in of logind for tests, on the bus DBUS_SYSTEM_BUS_ADDRESS names:
// answers CanReboot and CanPowerOff with its second argument and writes
// "Reboot <interactive>" for each Reboot call, one a line, to the file its
// first argument names. Prints "ready" once it owns its name.
#include <cstdio>
#include <cstring>
#include <systemd/sd-bus.h>

namespace {

const char* g_log = nullptr;
const char* g_answer = "yes";

int canDo(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "s", g_answer);
}

int reboot(sd_bus_message* m, void*, sd_bus_error*)
{
    int interactive = 0;
    const int r = sd_bus_message_read(m, "b", &interactive);
    if (r < 0) return r;
    if (FILE* f = std::fopen(g_log, "a")) {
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    g_log = argv[1];
    if (argc > 2) g_answer = argv[2];
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return 1;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                                 nullptr) < 0)
        return 1;
    if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        if (r > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
