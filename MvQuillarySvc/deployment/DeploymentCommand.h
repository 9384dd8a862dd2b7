#pragma once

#include <QString>

// The install command lines of the deployment script. The script is a batch
// file of the Windows command processor (cmd.exe), run by the deployment
// tool, so every text that comes from outside (package paths, the command
// lines of the update feed) is written in a form that cmd passes on to the
// program exactly as given and that can never start another command:
// - "%" is doubled (a batch file turns "%%" into "%" and would expand
//   "%name%", "%1", "%~dp0" before anything else), except that a command
//   line's environment references "%NAME%" (NAME: letters, digits and
//   underscores, not beginning with a digit) are kept so that cmd expands
//   them; package paths keep no reference;
// - outside double quotes, ^ & | < > ( ) are escaped with "^";
// - a package path is one argument in double quotes;
// - a text holding a control character (CR and LF end a command; there is
//   no way to escape them) is refused, as is a path holding a double quote.
// Delayed expansion ("!name!") is left alone: cmd applies it after it has
// split the line into commands, so it cannot add one.
class DeploymentCommand {
public:
    // path in double quotes with "%" doubled. False, out untouched, when the
    // path holds a double quote or a control character.
    static bool quotedPath(const QString& path, QString& out);
    // The arguments text escaped as above (quotes kept as they are, so the
    // program sees its arguments unchanged, "%NAME%" references expanded). False, out untouched, when the
    // text holds a control character other than a tab.
    static bool escapedArguments(const QString& text, QString& out);

    // The command that installs one downloaded package, by its suffix
    // (compared ignoring case), with P the quoted path:
    //   msi: msiexec /qn /norestart /i P
    //   msp: msiexec /qn /norestart /update P REINSTALL=ALL
    //   other: P followed by a blank and commandLine ("/q" when empty)
    // For msi and msp every occurrence of adminImageLocation (case-sensitive)
    // is first removed from the path, so the command names the package
    // relative to the image. False, command untouched, when the path or the
    // command line cannot be written safely.
    static bool forPackage(const QString& packagePath, const QString& adminImageLocation, const QString& commandLine,
                           QString& command);
};
