#pragma once

#include <QString>
#include <QStringList>

// How an update is started, as separate arguments (never one command text
// that a shell or a splitter could cut differently):
// - ".msi" (any case): the installer program with
//   /qn /norestart /log <log> /i <package> [<options>]
// - ".msp": /qn /norestart /update <package> REINSTALL=ALL /log <log> [<options>]
//   (options are one property text the installer reads as such)
// - anything else: the package itself as the program, with the options split
//   as a command line (blanks separate, double quotes group), and for the
//   patch wrapper /lang <language> /ServerName MVQUILLARYINSTSRV2 /AssetId <id>.
class InstallCommand {
public:
    static const int kMaxProgramLength = 259;
    static const int kMaxParametersLength = 1039;
    // The server name the patch wrapper reports to.
    static const QString kPatchWrapperServer;  // "MVQUILLARYINSTSRV2"

    enum class Kind { Package, Patch, Program };

    Kind kind = Kind::Program;
    // The installer program (Package, Patch) or the package path (Program).
    QString program;
    QStringList arguments;

    static InstallCommand forUpdate(const QString& package, const QString& logFile, const QString& options,
                                    bool patchWrapper, const QString& language, const QString& id);
    // The arguments as a command line would show them, for the log and the
    // length limit: items with blanks in double quotes.
    QString parametersText() const;
    // True when program and parameters fit the limits above.
    bool fits() const;
    // Splits a parameter text into arguments: blanks separate, double
    // quotes group (and are removed), nothing else is special.
    static QStringList splitParameters(const QString& parameters);
};
