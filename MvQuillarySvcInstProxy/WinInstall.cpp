#include "WinInstall.h"

#include "CertificateChecker.h"
#include "ExtractHelper.h"
#include "InstallCommand.h"
#include "SignedProgram.h"
#include "Logging.h"
#include "PrivatePackageCopy.h"
#include "WinHelper.h"
#include "files/OwnedFolder.h"
#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

const QString WinInstall::kVendorSigner = QStringLiteral("Melverin, Inc");

namespace {

const QString kGateName = QStringLiteral("_MSIExecute");

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

}  // namespace

WinInstall::WinInstall(const QString& id, const QString& installFile, const QString& options, const QString& installType,
                       QObject* parent)
    : QObject(parent), m_id(id), m_installFile(installFile), m_options(options), m_installType(installType) {}

WinInstall::Command WinInstall::updateCommand(const QString& packagePath, const QString& logPath, const QString& options) {
    const QString package = quoted(QDir::toNativeSeparators(packagePath));
    const QString log = quoted(QDir::toNativeSeparators(logPath));
    const QString suffix = QFileInfo(packagePath).suffix();
    Command command;
    if (suffix.compare(QStringLiteral("msi"), Qt::CaseInsensitive) == 0) {
        command.program = QStringLiteral("msiexec");
        command.parameters = QStringLiteral("/qn /norestart /log ") + log + QStringLiteral(" /i ") + package;
    } else if (suffix.compare(QStringLiteral("msp"), Qt::CaseInsensitive) == 0) {
        command.program = QStringLiteral("msiexec");
        command.parameters = QStringLiteral("/qn /norestart /update ") + package + QStringLiteral(" REINSTALL=ALL /log ") + log;
    } else {
        command.program = package;
    }
    if (!options.isEmpty()) command.parameters += (command.parameters.isEmpty() ? QString() : QStringLiteral(" ")) + options;
    return command;
}

QStringList WinInstall::splitParameters(const QString& parameters) {
    return InstallCommand::splitParameters(parameters);
}

void WinInstall::process() {
    const std::uint32_t code = run();
    emit finished(m_id, code, QString());
}

std::uint32_t WinInstall::run() {
    const QString file = KnownFolders::fromWindowsPath(m_installFile);
    if (!QFileInfo::exists(file)) {
        QYLOG(ERROR, QStringLiteral("WinInstall::process: File does not exist: %1").arg(m_installFile));
        return kFileMissing;
    }
    // Opened once: the checks read this descriptor, and what is installed is
    // taken from it, never from the path again.
    int openError = 0;
    if (!m_package.open(file, openError)) {
        QYLOG(ERROR, QStringLiteral("WinInstall::process: %1 cannot be opened for its checks (%2)").arg(file).arg(openError));
        return openError == ENOENT ? kFileMissing : static_cast<std::uint32_t>(openError);
    }
    {
        CCertificateChecker checker(m_package.contentPath().toStdWString(), (file + QStringLiteral(".p7s")).toStdWString());
        const std::uint32_t verified = static_cast<std::uint32_t>(checker.verifyCertificates());
        if (verified != 0) {
            QYLOG(ERROR, QStringLiteral("WinInstall::process: verifyCertificates failed (%1)").arg(verified));
            return verified;
        }
        const std::uint32_t signer = checker.isSignedByExactSubjectName(kVendorSigner.toStdWString());
        if (signer != 0) {
            QYLOG(ERROR, QStringLiteral("WinInstall::process: isSignedByExactSubjectName failed(%1)").arg(signer));
            return signer;
        }
    }
    m_installFile = file;
    // The installer gate: one package of this kind at a time.
    WinHelper::MutexHandle gate = WinHelper::CreateMutexHelper(kGateName);
    if (!gate) {
        QYLOG(ERROR, QStringLiteral("WinInstall::process: CreateMutex failed (%1).").arg(WinHelper::lastError()));
        return kGateNotMade;
    }
    // A gate made here is owned already; one that existed is waited for.
    const bool existed = WinHelper::lastError() == WinHelper::ERROR_ALREADY_EXISTS;
    const std::uint32_t wait = existed ? WinHelper::WaitForMutexHelper(gate, WinHelper::INFINITE) : WinHelper::WAIT_OBJECT_0;
    if (wait != WinHelper::WAIT_OBJECT_0 && wait != WinHelper::WAIT_ABANDONED) {
        WinHelper::CloseHandleHelper(gate);
        return kGateWaitFailed;
    }
    if (m_installType.compare(QStringLiteral("Product"), Qt::CaseInsensitive) == 0) {
        // A product's setup program takes the setup token itself: the gate
        // is given back at once.
        WinHelper::ReleaseMutexHelper(gate);
        return installProduct();
    }
    const std::uint32_t result = installUpdate();
    WinHelper::ReleaseMutexHelper(gate);
    return result;
}

std::uint32_t WinInstall::installUpdate() {
    const QString log = KnownFolders::userTempFolder() + QLatin1Char('/') + QFileInfo(m_installFile).completeBaseName() +
                        QStringLiteral(".log");
    // The log goes into the account's private folder, made or checked as
    // such: never one another account made first, or a link.
    if (OwnedFolder::prepare(KnownFolders::userTempFolder(), OwnedFolder::Access::Private) == OwnedFolder::Status::Refused) {
        QYLOG(ERROR, QStringLiteral("WinInstall::installUpdate: the private temporary folder cannot be used"));
        return kFileMissing;
    }
    Command command = updateCommand(QFileInfo(m_installFile).absoluteFilePath(), log, m_options);
    // The installer program opens the package by its path: it gets a private
    // copy of the checked content, which nobody else can change.
    PrivatePackageCopy copy;
    if (command.program == QLatin1String("msiexec")) {
        QString why;
        if (!copy.make(m_package.fd(), KnownFolders::userTempFolder(), QFileInfo(m_installFile).fileName(), &why)) {
            QYLOG(ERROR, QStringLiteral("WinInstall::installUpdate: the checked package cannot be copied: %1").arg(why));
            return kCopyFailed;
        }
        command = updateCommand(copy.path(), log, m_options);
    }
    std::uint32_t result = 0;
    if (command.program.size() > kMaxProgramLength || command.parameters.size() > kMaxParametersLength) {
        QYLOG(ERROR, QStringLiteral("WinInstall::process: the program (%1 characters) or its parameters (%2) are longer "
                                    "than %3 and %4 characters")
                         .arg(command.program.size()).arg(command.parameters.size()).arg(kMaxProgramLength).arg(kMaxParametersLength));
        result = kTooLong;
    } else {
        QYLOG(INFO, QStringLiteral("%1 %2").arg(command.program, command.parameters));
        const bool isPackage = command.program.startsWith(QLatin1Char('"'));
        const QString program = isPackage ? QFileInfo(m_installFile).absoluteFilePath()
                                          : QStandardPaths::findExecutable(command.program);
        // The package itself was checked above; msiexec is the system's.
        result = start(program, command.parameters, isPackage);
    }
    return result;
}

std::uint32_t WinInstall::installProduct() {
    QString folder;
    QString error;
    // Unpacked from the descriptor the checks read, never from the path again.
    if (!ExtractHelper::extractFrom(m_package.fd(), m_installFile, QString(), &folder, &error)) {
        // What lies in the folder is not what the checked archive holds (a
        // part of it, or an earlier one's): nothing there is run.
        QYLOG(ERROR, QStringLiteral("WinInstall::installProduct: unpacking failed: %1").arg(error));
        return kUnpackFailed;
    }
    const QString setup = QDir(folder).filePath(QStringLiteral("Setup.exe"));
    QYLOG(INFO, QStringLiteral("winInstall: installProduct - %1").arg(QDir::toNativeSeparators(setup)));
    const QString parameters = m_options.isEmpty() ? QString() : QStringLiteral(" ") + m_options;
    QYLOG(INFO, QStringLiteral("%1 %2").arg(QDir::toNativeSeparators(setup), parameters));
    if (setup.size() > kMaxProgramLength || parameters.size() > kMaxParametersLength) {
        QYLOG(ERROR, QStringLiteral("WinInstall::installProduct: the setup program or its parameters are too long"));
        return kTooLong;
    }
    // The setup program comes out of the verified archive: it is checked
    // like the package before it starts.
    const std::uint32_t started = start(setup, parameters, true);
    if (started != 0) return started;
    // The setup program may hand on to others that hold the setup token.
    for (;;) {
        WinHelper::MutexHandle token = WinHelper::OpenMutexHelper(QString::fromWCharArray(WinHelper::InstallFrameworkTokenName));
        if (!token) break;
        WinHelper::CloseHandleHelper(token);
        QThread::msleep(1000);
    }
    return 0;
}

std::uint32_t WinInstall::start(const QString& program, const QString& parameters, bool check) {
    if (check) {
        // Opened once, checked, and exactly the opened file is run.
        SignedProgram signedProgram;
        const std::uint32_t code = signedProgram.open(program);
        if (code != 0) {
            QYLOG(ERROR, QStringLiteral("WinInstall::process: verifyCertificates failed (%1)").arg(code));
            return code;
        }
        const SignedProgram::Outcome outcome = signedProgram.run(splitParameters(parameters));
        if (!outcome.started)
            QYLOG(ERROR, QStringLiteral("winInstall: ShellExecuteEx failed: program=%1 error=%2").arg(program).arg(outcome.code));
        return outcome.code;
    }
    ProgramFile file;
    int error = 0;
    if (program.isEmpty() || !file.open(program, error)) {
        if (program.isEmpty()) error = ENOENT;
        QYLOG(ERROR, QStringLiteral("winInstall: ShellExecuteEx failed: program=%1 error=%2").arg(program).arg(error));
        return error == ENOENT ? 2u : static_cast<std::uint32_t>(error);
    }
    ProcessLauncher::Options options;
    options.fullResult = true;
    options.workingDirectory = QFileInfo(program).absolutePath();
    const ProcessLauncher::Result result = ProcessLauncher::run(file, splitParameters(parameters), nullptr, options);
    if (!result.started) {
        QYLOG(ERROR, QStringLiteral("winInstall: ShellExecuteEx failed: program=%1 error=%2").arg(program).arg(result.error));
        return result.error != 0 ? static_cast<std::uint32_t>(result.error) : 1u;
    }
    if (result.signaled) {
        QYLOG(ERROR, QStringLiteral("winInstall: %1 ended by signal %2").arg(program).arg(result.signal));
        return 128u + static_cast<std::uint32_t>(result.signal);
    }
    return result.fullExitCode;
}
