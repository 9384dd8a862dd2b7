// Starting a program as a user: only a program signed by the vendor, and
// exactly the file that was checked.
#include "MvQuillarySvcUtil.h"

#include "CertificateChecker.h"
#include "Logging.h"
#include "process/ProcessLauncher.h"

#include <cerrno>
#include <cstdlib>

namespace {

const wchar_t kVendorSubject[] = L"Melverin, Inc";
// The launch buffers of the system hold 260 characters of program path and
// 1040 of command line, each with its terminating zero.
const int kMaxProgramPath = 260;
const int kMaxCommandLine = 1040;

QString unquoted(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) && trimmed.endsWith(QLatin1Char('"'))) {
        return trimmed.mid(1, trimmed.size() - 2);
    }
    return path;
}

// The length of the command line the arguments make: each with one blank before it.
int commandLineLength(const QStringList& arguments) {
    int length = 0;
    for (const QString& argument : arguments) length += 1 + argument.size();
    return length;
}

}  // namespace

namespace MvQuillarySvcUtil {

QByteArrayList launchedEnvironment() {
    // Read from the service's own environment only, which its start (root's
    // service manager or the account that started it) alone decides. The
    // values pass as bytes: a path that is no valid UTF-8 arrives unchanged.
    static const char* const kNames[] = {"QUILLARY_ROOT",    "QUILLARY_SESSIONS_FILE", "QUILLARY_SERVICES_FILE",
                                         "QUILLARY_MSIEXEC", "QUILLARY_MSI_PROBE",     "DBUS_SYSTEM_BUS_ADDRESS"};
    QByteArrayList entries;
    for (const char* name : kNames)
        if (const char* value = std::getenv(name)) entries << QByteArray(name) + '=' + value;
    return entries;
}

bool openVerifiedProgram(const QString& program, ProgramFile& file, uint32_t& exitCode) {
    int error = 0;
    if (!file.open(program, error)) {
        exitCode = static_cast<uint32_t>(error);
        QYLOG(ERROR, QStringLiteral("createProcessAsUser: cannot open the program (%1)").arg(error));
        return false;
    }
    CCertificateChecker checker(file.contentPath().toStdWString(), (program + QStringLiteral(".p7s")).toStdWString());
    const int32_t trust = checker.verifyCertificates();
    exitCode = static_cast<uint32_t>(trust);
    if (trust != 0) {
        QYLOG(ERROR, QStringLiteral("createProcessAsUser: verifyCertificates failed (%1)").arg(trust));
        file.close();
        return false;
    }
    const uint32_t signer = checker.isSignedByExactSubjectName(kVendorSubject);
    exitCode = signer;
    if (signer != 0) {
        QYLOG(ERROR, QStringLiteral("createProcessAsUser: isSignedBySubjectName failed(%1)").arg(signer));
        file.close();
        return false;
    }
    return true;
}

bool runProgramAsUser(const ProgramFile& file, const QString& user, const QStringList& arguments,
                      uint32_t& exitCode, const std::function<void(pid_t)>& started) {
    int tokenError = 0;
    const std::optional<UserAccount> account = getUserToken(user, tokenError);
    if (!account) {
        exitCode = static_cast<uint32_t>(tokenError);
        return false;
    }
    QYLOG(TRACE, QStringLiteral("CreateProcessAsUser: %1 %2").arg(file.path(), arguments.join(QLatin1Char(' '))));
    ProcessLauncher::Options options;
    options.started = started;
    // The proxy hands back the install program's whole result (1603, 3010).
    options.fullResult = true;
    // A moved root moves the machine for the user's program too (sockets,
    // data folders), and stand-ins the service was pointed at stay in place.
    options.extraEnvironment = launchedEnvironment();
    const ProcessLauncher::Result result = ProcessLauncher::run(file, arguments, &*account, options);
    if (!result.started) {
        exitCode = static_cast<uint32_t>(result.error);
        QYLOG(ERROR, QStringLiteral("CreateProcessAsUser failed: %1").arg(result.error));
        return false;
    }
    if (result.signaled) {
        exitCode = 128u + static_cast<uint32_t>(result.signal);
        QYLOG(ERROR, QStringLiteral("CreateProcessAsUser: ended by signal %1").arg(result.signal));
    } else {
        exitCode = result.fullExitCode;
    }
    QYLOG(TRACE, QStringLiteral("CreateProcessAsUser exitCode=%1").arg(exitCode));
    return true;
}

bool createProcessAsUser(const QString& program, const QString& user, const QStringList& arguments,
                         uint32_t& exitCode, const std::function<void(pid_t)>& started) {
    const QString path = unquoted(program);
    if (path.size() >= kMaxProgramPath) {
        exitCode = ENAMETOOLONG;
        QYLOG(ERROR, QStringLiteral("createProcessAsUser: program path too long (%1 characters)").arg(path.size()));
        return false;
    }
    const int commandLine = commandLineLength(arguments);
    if (commandLine >= kMaxCommandLine) {
        exitCode = E2BIG;
        QYLOG(ERROR, QStringLiteral("createProcessAsUser: command line too long (%1 characters)").arg(commandLine));
        return false;
    }
    ProgramFile file;
    if (!openVerifiedProgram(path, file, exitCode)) return false;
    return runProgramAsUser(file, user, arguments, exitCode, started);
}

}  // namespace MvQuillarySvcUtil
