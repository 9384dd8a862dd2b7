#pragma once

#include "wuctl/ServiceControlManager.h"

#include <memory>
#include <string>
#include <vector>

// Keeps the Windows Update service ("wuauserv") stopped while a setup
// installs and puts it back at the end: a controller opened while the
// service ran restarts it (and the dependants it stopped) when it is
// destroyed; one opened while it was stopped never starts it. Failures of
// the service control calls go to the setup log as "[Error: %d] %s".
class CWindowsUpdateControl {
public:
    // The process-wide controller over this machine's back end, opened on
    // every call; destroyed (and the service restored) at process exit.
    static CWindowsUpdateControl* Instance();
    CWindowsUpdateControl(std::shared_ptr<ServiceControlManager> manager, const std::string& serviceName = "wuauserv");
    ~CWindowsUpdateControl();
    CWindowsUpdateControl(const CWindowsUpdateControl&) = delete;
    CWindowsUpdateControl& operator=(const CWindowsUpdateControl&) = delete;

    // 1 when opened now, 0 when already open or it cannot be opened.
    int Open();
    int SetRunning(bool running);
    uint32_t GetState();
    int Start();
    int Stop();
    int StopDependents();
    int RestartDependents();
    // What the destructor does, callable once (tests).
    void Restore();

    bool isOpen() const { return m_open; }
    int wasRunning = 0;
    std::vector<std::string> dependents;

private:
    void logError(uint32_t error);

    std::shared_ptr<ServiceControlManager> m_manager;
    std::string m_service;
    bool m_open = false;
    bool m_restored = false;
};
