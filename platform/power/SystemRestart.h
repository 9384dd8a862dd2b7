#pragma once
// Restarting the machine: logind's Reboot on the system bus (the bus of
// DBUS_SYSTEM_BUS_ADDRESS when set), without its interactive
// authentication. Whether the caller may is PowerControl::mayShutDown.
class SystemRestart {
public:
    // True when logind took the request; false when the bus cannot be
    // reached or logind refused.
    static bool request();
};
