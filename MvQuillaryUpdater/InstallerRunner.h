#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ServiceHandOff;

// Runs the downloaded installer once the service has let go: takes the
// updater mutex (which the suite's web installer also takes), opens the
// installer, checks the opened file's signature once more and starts exactly
// that file through ProcessLauncher (fexecve; a "#!" script's interpreter
// reads the opened file) with its arguments as separate items and their bytes
// unchanged, in the installer's folder, with the updater's environment and
// /dev/null as standard input, and waits a bounded time for it (past that it
// is left running).
class InstallerRunner {
public:
    static const char* const UpdaterMutexName;

    enum class Mode { Normal, Deployment };

    // handOff is not owned and must outlive the runner.
    InstallerRunner(ServiceHandOff& handOff, std::uint32_t serviceIdleTimeoutMs, std::uint32_t installerTimeoutMs);

    // The installer's arguments after its path: normal
    // {"--mode", "unattended", "--launchClient", "0"}; deployment
    // {"--mode", "unattended", "--extractFiles", "1", "--installdir", folder},
    // the folder without the double quotes around it.
    static std::vector<std::string> arguments(Mode mode, const std::string& installFolder);
    // The command line as the log shows it.
    static std::string commandLineText(const std::string& installer, Mode mode, const std::string& installFolder);

    // The hand-off, the updater mutex and the run. True when the installer
    // ended with 0, or when another installer holds the updater mutex
    // (nothing is run then); false when the hand-off fails, the installer
    // does not verify or start, runs past its time-out or ends otherwise.
    bool runInstaller(const std::string& installer, Mode mode, const std::string& installFolder);

private:
    // Starts the checked installer and waits for it; its exit code, or -1.
    int execute(const std::string& installer, const std::vector<std::string>& args);

    ServiceHandOff& m_handOff;
    std::uint32_t m_serviceIdleTimeoutMs;
    std::uint32_t m_installerTimeoutMs;
};
