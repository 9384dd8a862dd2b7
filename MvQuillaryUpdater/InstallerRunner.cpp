/*
 * Carries a downloaded installer through its last steps. runInstaller first has the ServiceHandOff
 * announce the download and wait for the service, then takes the updater mutex, logs the command
 * line and calls execute. That method opens the installer once, checks the signature of the opened
 * file and launches the same open file, so the path is not looked up again in between. Its exit
 * code comes back as a plain true or false.
 */
#include "InstallerRunner.h"

#include "InstallerSignature.h"
#include "ServiceHandOff.h"
#include "UpdaterLog.h"
#include "WinHelper.h"
#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"

#include <QFileInfo>
#include <QByteArrayList>

#include <algorithm>
#include <climits>
#include <cstring>

const char* const InstallerRunner::UpdaterMutexName = "_MVQUILLARYSVCUPDATER_{CFA0D82D-63F3-45F8-91DC-F5F0EE223835}";

namespace {

// Removes one pair of quotes at most. The size test keeps a single quote character from counting
// as both ends: "\"/opt/a b\"" becomes "/opt/a b", while "\"" stays as it is.
std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

InstallerRunner::InstallerRunner(ServiceHandOff& handOff, std::uint32_t serviceIdleTimeoutMs,
                                 std::uint32_t installerTimeoutMs)
    : m_handOff(handOff), m_serviceIdleTimeoutMs(serviceIdleTimeoutMs), m_installerTimeoutMs(installerTimeoutMs) {}

std::vector<std::string> InstallerRunner::arguments(Mode mode, const std::string& installFolder) {
    // Each item reaches the installer as one argument with no shell in between, so quotes left
    // around the folder would become part of its name.
    if (mode == Mode::Deployment)
        return {"--mode", "unattended", "--extractFiles", "1", "--installdir", unquoted(installFolder)};
    return {"--mode", "unattended", "--launchClient", "0"};
}

std::string InstallerRunner::commandLineText(const std::string& installer, Mode mode, const std::string& installFolder) {
    // This text only goes to the log. The folder appears as it was given, quotes included, unlike
    // the item in arguments().
    if (mode == Mode::Deployment)
        return "\"" + installer + "\" --mode unattended --extractFiles \"1\" --installdir " + installFolder;
    return "\"" + installer + "\" --mode unattended --launchClient \"0\" ";
}

bool InstallerRunner::runInstaller(const std::string& installer, Mode mode, const std::string& installFolder) {
    // 1-2.
    if (!m_handOff.prepareServiceHandOff()) return false;
    if (!m_handOff.waitForServiceIdle(m_serviceIdleTimeoutMs)) return false;
    // 3. Other installers of the suite run as any account.
    WinHelper::MutexHandle updater = WinHelper::CreateMutexHelper(QString::fromLatin1(UpdaterMutexName));
    if (!updater) {
        logError("Unable to create global installer mutex.");
        return false;
    }
    // A handle comes back for an existing name too, so only the error code tells the two cases
    // apart. It has to be read before another helper call can replace it.
    if (WinHelper::lastError() == WinHelper::ERROR_ALREADY_EXISTS) {
        logError("Webinstaller or another instance of updater is running. Quiting.");
        WinHelper::CloseHandleHelper(updater);
        return true;
    }
    // 4-5.
    logLine("Starting with trundle installer execution.");
    UpdaterLog::instance().writeLine(commandLineText(installer, mode, installFolder) + "\r\n");
    // 6-7.
    const int exitCode = execute(installer, arguments(mode, installFolder));
    // Released before the exit code is judged, so a failed run gives the mutex up as well.
    WinHelper::ReleaseMutexHelper(updater);
    return exitCode == 0;
}

int InstallerRunner::execute(const std::string& installer, const std::vector<std::string>& args) {
    // What runs is the opened file, checked once more here.
    ProgramFile program;
    int openError = 0;
    if (!program.open(QString::fromStdString(installer), openError)) {
        logError("Cannot open the installer: " + std::string(std::strerror(openError)));
        return -1;
    }
    // The bytes come from the opened file, while the log name and the ".p7s" path come from the
    // installer's own path, because the signature lies beside the installer.
    if (!InstallerSignature(program.contentPath().toStdString(), installer, installer + ".p7s").isTrustedInstaller()) {
        logError("Signature is not valid.");
        return -1;
    }
    QByteArrayList arguments;  // their bytes as they are
    for (const std::string& arg : args) arguments << QByteArray::fromStdString(arg);
    ProcessLauncher::Options options;
    options.workingDirectory = QFileInfo(QString::fromStdString(installer)).absolutePath();
    // A script installer is read by its interpreter from the opened file.
    options.scriptReadsOpenedFile = true;
    // Past the time-out the installer is left to finish on its own.
    options.timeoutMs = static_cast<int>(std::min<std::uint32_t>(m_installerTimeoutMs, INT_MAX));
    options.killAtTimeout = false;
    const ProcessLauncher::Result result = ProcessLauncher::runWithByteArguments(program, arguments, nullptr, options);
    if (!result.started) {
        logError("The installer could not be started: " + std::string(std::strerror(result.error)));
        return -1;
    }
    if (result.timedOut) {
        logError("The installer did not end within " + std::to_string(m_installerTimeoutMs / 1000) +
                 " seconds; it is left running.");
        return -1;
    }
    // An installer ended by a signal must not pass for success, so it gives -1. A normal exit with
    // 3 returns 3, which runInstaller also turns into false.
    return result.signaled || result.error != 0 ? -1 : result.exitCode;
}
