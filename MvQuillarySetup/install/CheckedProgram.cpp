#include "install/CheckedProgram.h"

#include "CertificateChecker.h"
#include "SuiteConfig.h"
#include "process/ProcessLauncher.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <climits>

namespace CheckedProgram {

uint32_t Open(const std::wstring& path, ProgramFile& opened, bool checkSignature)
{
    opened.close();
    int error = 0;
    if (path.empty() || !opened.open(QString::fromStdWString(path), error))
        return (path.empty() || error == ENOENT || error == ENOTDIR) ? 2u : 5u;
    if (!checkSignature) return 0;
    CCertificateChecker checker(opened.contentPath().toStdWString(), path + L".p7s");
    uint32_t result = static_cast<uint32_t>(checker.verifyCertificates());
    if (result == 0) result = checker.isSignedBySubjectName(L"Melverin, Inc");
    if (result != 0) opened.close();
    return result;
}

Outcome Run(const ProgramFile& program, const std::vector<std::wstring>& arguments, int64_t timeoutMs)
{
    if (timeoutMs < 0) {
        bool ok = false;
        const qint64 seconds = SuiteConfig::value(QStringLiteral("Setup/ProgramTimeoutSeconds"), 4 * 3600).toLongLong(&ok);
        timeoutMs = (ok && seconds > 0) ? seconds * 1000 : 4LL * 3600 * 1000;
    }
    if (timeoutMs > INT_MAX) timeoutMs = INT_MAX;
    QStringList args;
    for (const std::wstring& a : arguments) args << QString::fromStdWString(a);
    ProcessLauncher::Options options;
    options.fullResult = true;
    options.timeoutMs = int(timeoutMs);
    const ProcessLauncher::Result r = ProcessLauncher::run(program, args, nullptr, options);
    Outcome out;
    out.started = r.started;
    out.error = r.error;
    out.timedOut = r.timedOut;
    out.ended = r.started && !r.signaled && !r.timedOut;
    out.exitCode = out.ended ? r.fullExitCode : 0;
    return out;
}

uint32_t StartError(int error)
{
    switch (error) {
    case ENOENT: case ENOTDIR: return 2;
    case EACCES: case EPERM: return 5;
    case ENOEXEC: return 193;
    default: return 1603;
    }
}

}  // namespace CheckedProgram
