/*
 * Puts yes-or-no questions to logind and, for a reboot, acts on the answer. Each call opens its
 * own system bus connection and closes it before returning, so no state is shared; a failed step
 * counts as no.
 */
#include "power/PowerControl.h"

#include <cstring>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

// logind's answer to one of its Can* questions; empty when it cannot be had.
bool answersYes(sd_bus* bus, const char* method)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool yes = false;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           method, &error, &reply, "") >= 0) {
        const char* answer = nullptr;
        // answer points into reply, so it is compared before reply is released.
        yes = sd_bus_message_read(reply, "s", &answer) >= 0 && answer && std::strcmp(answer, "yes") == 0;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return yes;
}

}  // namespace

bool PowerControl::mayShutDown()
{
    // Root is answered without the bus, so this holds even where no logind runs.
    if (::geteuid() == 0) return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    // A refused CanPowerOff settles it, and CanReboot is not asked.
    const bool yes = answersYes(bus, "CanPowerOff") && answersYes(bus, "CanReboot");
    sd_bus_flush_close_unref(bus);
    return yes;
}

bool PowerControl::reboot()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    bool done = false;
    if (answersYes(bus, "CanReboot")) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // The 0 is the call's interactive flag: logind may not ask for authentication.
        done = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "Reboot", &error, &reply, "b", 0) >= 0;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return done;
}
