#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The installer program's command line and the installer's property texts.
//
// A property text is a list of NAME=value items separated by blanks. A
// value is either a run of characters up to the next blank, or a quoted
// value: a double quote, any characters (blanks included) where a doubled
// double quote stands for one, and a closing double quote. quoted() writes
// every value the quoted way, so a value can never end its item early and
// add properties of its own: parseProperties(item(n, v)) gives back exactly
// {n: v} for any v.
//
// The program's arguments (one argv item each): "/i <package>" install,
// "/x <package or product code>" remove, "/update <patch>" apply a patch,
// "/q", "/qn", "/qb", "/qr", "/qf" the user-interface level (also with a
// trailing "+" or "-"), "/norestart", "/log <file>" (also "/l*v" and the
// other "/l<modes>" forms), and any other argument a property text.
// Switches are also accepted with "-" and in any case.
class MsiCommandLine {
public:
    // Bounds on outside input.
    static constexpr int maxArguments = 4096;
    static constexpr int maxTextLength = 1 << 20;
    static constexpr int maxProperties = 4096;
    static constexpr int maxNameLength = 72;

    enum class Action { None, Install, Uninstall, Update };
    enum class UiLevel { Full, Reduced, Basic, None };

    struct Parsed {
        bool ok = false;
        QString error;  // what is wrong, when not ok
        Action action = Action::None;
        QString target;  // the package, product code or patch
        UiLevel ui = UiLevel::Full;
        bool noRestart = false;
        QString logFile;
        QMap<QString, QString> properties;  // in upper case names, the last value of a name
    };

    // value in double quotes, every double quote in it doubled.
    static QString quoted(const QString& value);
    // " NAME=\"value\"" without the leading blank: name, "=", quoted(value).
    static QString item(const QString& name, const QString& value);
    // A property name: 1 to maxNameLength letters, digits, "_" and ".", not
    // beginning with a digit or ".".
    static bool isPropertyName(const QString& name);
    // Parses a property text into properties (names in upper case). False
    // with *error for an item that is not NAME=value, an unclosed quote, or
    // a text past the bounds; properties then holds the items before it.
    static bool parseProperties(const QString& text, QMap<QString, QString>& properties, QString* error = nullptr);
    // Parses the program's arguments (without the program itself).
    static Parsed parse(const QStringList& arguments);
};
