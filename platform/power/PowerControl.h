#pragma once

// Turning the machine off or restarting it, the Linux counterpart of the
// shutdown privilege. logind is asked on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set, else the system's socket).
class PowerControl {
public:
    // True when the calling process may power the machine off and restart
    // it without asking anyone: it runs as root, or logind answers "yes"
    // (not "challenge", which needs an authentication, nor "no") to both
    // CanPowerOff and CanReboot. False when logind cannot be asked.
    static bool mayShutDown();

    // Restarts the machine through logind: asks CanReboot first and calls
    // Reboot (not interactive) only when the answer is "yes". True when
    // logind accepted the Reboot call; false when logind cannot be asked,
    // answers anything but "yes", or refuses the call (the machine is then
    // left running).
    static bool reboot();
};
