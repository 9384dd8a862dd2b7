#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A shortcut of a package as a desktop entry (.desktop file) of the
// freedesktop menu: Name, Comment, Exec (the target and its arguments,
// each quoted, so a package's text can neither add keys nor run another
// command), Path (the working folder) and Icon. Control characters of the
// texts are dropped, so a value stays on its own line.
class MsiDesktopEntry {
public:
    QString name;
    QString comment;
    QString target;        // the program, a Linux path
    QString arguments;     // split at blanks; each part its own argument
    QString workingFolder; // a Linux path, or empty
    QString icon;

    QByteArray text() const;
    // One argument of Exec, quoted as the desktop-entry format asks.
    static QString quoteArgument(const QString& argument);
};
