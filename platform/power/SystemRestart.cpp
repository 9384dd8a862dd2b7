/*
 * Sends logind one Reboot call over a connection of its own, without asking CanReboot first; the
 * call's result is kept in r until the cleanup is done.
 */
#include "power/SystemRestart.h"

#include <systemd/sd-bus.h>

bool SystemRestart::request()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Reboot", &error, &reply, "b", 0);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}
