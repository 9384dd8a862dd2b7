#include "InstallerRunner.h"

#include "InstallerSignature.h"
#include "ServiceHandOff.h"
#include "UpdaterLog.h"
#include "WinHelper.h"
#include "process/ChildReset.h"
#include "process/ProgramFile.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

extern char** environ;

const char* const InstallerRunner::UpdaterMutexName = "_MVQUILLARYSVCUPDATER_{CFA0D82D-63F3-45F8-91DC-F5F0EE223835}";

namespace {

const std::chrono::milliseconds kPollInterval(100);

std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// Waits up to timeoutMs for pid; its wait status, or -1 when it still runs.
int waitBounded(pid_t pid, std::uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

InstallerRunner::InstallerRunner(ServiceHandOff& handOff, std::uint32_t serviceIdleTimeoutMs,
                                 std::uint32_t installerTimeoutMs)
    : m_handOff(handOff), m_serviceIdleTimeoutMs(serviceIdleTimeoutMs), m_installerTimeoutMs(installerTimeoutMs) {}

std::vector<std::string> InstallerRunner::arguments(Mode mode, const std::string& installFolder) {
    if (mode == Mode::Deployment)
        return {"--mode", "unattended", "--extractFiles", "1", "--installdir", unquoted(installFolder)};
    return {"--mode", "unattended", "--launchClient", "0"};
}

std::string InstallerRunner::commandLineText(const std::string& installer, Mode mode, const std::string& installFolder) {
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
    if (!InstallerSignature(program.contentPath().toStdString(), installer, installer + ".p7s").isTrustedInstaller()) {
        logError("Signature is not valid.");
        return -1;
    }
    const std::string folder = QFileInfo(QString::fromStdString(installer)).absolutePath().toStdString();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return -1;
    // Everything the child needs is made before the fork.
    std::vector<std::string> items = {installer};
    items.insert(items.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& item : items) argv.push_back(item.data());
    argv.push_back(nullptr);

    // The child reports why it could not start through a close-on-exec pipe:
    // an exec that succeeds closes it with nothing written.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        logError("Cannot start the installer: " + std::string(std::strerror(errno)));
        ::close(folderFd);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        logError("Cannot start the installer: " + std::string(std::strerror(errno)));
        ::close(report[0]);
        ::close(report[1]);
        ::close(folderFd);
        return -1;
    }
    if (pid == 0) {
        ::close(report[0]);
        ChildReset::apply();
        int error = 0;
        if (::fchdir(folderFd) != 0) {
            error = errno;
        } else {
            // A script ("#!") is run by its interpreter through /dev/fd/<n>,
            // so the descriptor must survive the exec; a program gets it too
            // and may ignore it.
            ::fcntl(program.fd(), F_SETFD, 0);
            ::fexecve(program.fd(), argv.data(), environ);
            error = errno;
        }
        const ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);  // never anything else than the checked file
    }
    ::close(report[1]);
    int startError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &startError, sizeof startError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof startError)) {
        logError("The installer could not be started: " + std::string(std::strerror(startError)));
        ::waitpid(pid, nullptr, 0);
        ::close(folderFd);
        return -1;
    }
    ::close(folderFd);
    const int status = waitBounded(pid, m_installerTimeoutMs);
    if (status == -1) {
        logError("The installer did not end within " + std::to_string(m_installerTimeoutMs / 1000) +
                 " seconds; it is left running.");
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
