#pragma once

#include "process/ProgramFile.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

// One install record run on a thread of its own: the package's signature
// must verify and name the vendor ("Melverin, Inc"), then it is started
// while the installer gate "_MSIExecute" is held, and waited for. Products
// ("Product", any case) are unpacked (ExtractHelper) and, only when that
// worked, their "Setup.exe" started; ".msi" and ".msp" packages go through
// "msiexec", which is handed a private copy made from the descriptor the
// checks read; anything else is started as a program. What is checked is
// what is started or installed (ProgramFile).
// Reports with finished(identifier, exit code, ""), exactly once.
class WinInstall : public QObject {
    Q_OBJECT
public:
    static const QString kVendorSigner;   // "Melverin, Inc"
    static const int kMaxProgramLength = 259;
    static const int kMaxParametersLength = 1039;
    // Codes reported for the proxy's own failures.
    static const std::uint32_t kFileMissing = 3;
    static const std::uint32_t kGateNotMade = 1618;
    static const std::uint32_t kGateWaitFailed = 1460;
    static const std::uint32_t kTooLong = 206;
    // A product archive that cannot be unpacked: its setup program is not run.
    static const std::uint32_t kUnpackFailed = 1620;
    // The checked package cannot be copied for the installer program.
    static const std::uint32_t kCopyFailed = 1632;

    WinInstall(const QString& id, const QString& installFile, const QString& options, const QString& installType,
               QObject* parent = nullptr);

    // How a package that is not a product is started: program and its
    // parameters (one text, as a command line would carry it), for the
    // package at packagePath (absolute) with the log file logPath.
    struct Command {
        QString program;
        QString parameters;
    };
    static Command updateCommand(const QString& packagePath, const QString& logPath, const QString& options);
    // Splits a parameter text into arguments: blanks separate, double quotes
    // group (and are removed), nothing else is special.
    static QStringList splitParameters(const QString& parameters);

public slots:
    void process();

signals:
    void finished(const QString& id, quint32 exitCode, const QString& errorText);

private:
    std::uint32_t run();
    std::uint32_t installProduct();
    std::uint32_t installUpdate();  // with the installer gate held
    // Starts program (checked first when check is set) with parameters and
    // waits for it; its exit code, or the start's error.
    std::uint32_t start(const QString& program, const QString& parameters, bool check);

    QString m_id;
    QString m_installFile;
    QString m_options;
    QString m_installType;
    // The install file, opened once for its checks; what is installed comes
    // from this descriptor.
    ProgramFile m_package;
};
