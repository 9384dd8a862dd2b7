#pragma once

// Turning the machine off or restarting it, the Linux counterpart of the
// shutdown privilege.
class PowerControl {
public:
    // True when the calling process may power the machine off and restart
    // it without asking anyone: it runs as root, or logind answers "yes"
    // (not "challenge", which needs an authentication, nor "no") to both
    // CanPowerOff and CanReboot. False when logind cannot be asked.
    static bool mayShutDown();
};
