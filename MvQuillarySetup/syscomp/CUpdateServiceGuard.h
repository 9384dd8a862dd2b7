#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

class CWindowsUpdateControl;
class ServiceControlManager;

// Keeps the Windows Update service stopped for one setup session and puts it
// back as it was found, also after a setup that was killed: before anything
// is stopped, the state to restore (whether the service ran, and which of
// its dependants were active) is saved in a file of the machine's setup
// folder; a normal restore removes the file, and the next session that
// finds the file left behind restores from it first.
class CUpdateServiceGuard {
public:
    // The saved state: <ProgramData>/Melverin/Setup/update-service.json.
    static QString StatePath();

    // Over the machine's service back end (null: nothing is controlled).
    explicit CUpdateServiceGuard(std::shared_ptr<ServiceControlManager> manager);
    // Restores (see Restore).
    ~CUpdateServiceGuard();
    CUpdateServiceGuard(const CUpdateServiceGuard&) = delete;
    CUpdateServiceGuard& operator=(const CUpdateServiceGuard&) = delete;

    // A state file left by an earlier setup: the service and the dependants
    // it names are started again when the file says the service ran, then
    // the file is removed. True when a state was found and put back.
    bool RecoverLeftState();
    // Saves the state, then stops the service and its active dependants.
    // False when the service cannot be opened or stopped (the setup goes on)
    // or the state cannot be saved (nothing is stopped then).
    bool Stop();
    // Puts the service back as Stop found it and removes the state file;
    // once, later calls do nothing.
    void Restore();

private:
    static bool writeState(bool wasRunning, const std::vector<std::string>& dependents);
    std::shared_ptr<ServiceControlManager> m_manager;
    std::unique_ptr<CWindowsUpdateControl> m_control;
    bool m_stopped = false;
};
