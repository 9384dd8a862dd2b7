#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The text of a desktop entry (the freedesktop.org "Desktop Entry"
// format) of one application: a start-menu item. Values are escaped as the
// format requires, so no value can end its line, start a key or a group, or
// add an argument to the command: a value that cannot be written safely
// (a control character other than tab, line feed and carriage return) makes
// the entry invalid rather than being cut.
class DesktopEntry {
public:
    QString name;         // Name=
    QString comment;      // Comment= (left out when empty)
    QString program;      // the program Exec= starts, an absolute path, no arguments
    QString workingFolder;// Path= (left out when empty)
    // Extension keys ("X-..."), written in this order after the standard
    // ones. Keys must be of letters, digits and "-".
    QList<QPair<QString, QString>> extensions;

    // The entry's text, ending with a line feed; empty when a value or key
    // cannot be written (error says which).
    QString text(QString* error = nullptr) const;

    // A value of the "string" type escaped: "\\" for a backslash, "\n", "\t",
    // "\r", and "\s" for a leading space. False for other control characters.
    static bool escapeString(const QString& value, QString& escaped);
    // One argument of Exec= as the format quotes it: in double quotes when it
    // holds a reserved character, with '"', '`', '$' and '\' escaped inside,
    // and every '%' doubled (no field code). The result is then escaped as a
    // string value by text().
    static QString quoteArgument(const QString& argument);
    // True for a key of letters, digits and "-" (not empty).
    static bool isValidKey(const QString& key);
};
