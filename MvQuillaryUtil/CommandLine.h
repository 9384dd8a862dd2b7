#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The process-wide parsed command line: a map from lower-cased switch name to
// its value (the text that followed it, or the integer 1 for a bare switch),
// plus the program path under "applicationpath".
class CommandLine {
public:
    CommandLine(const CommandLine&) = default;
    CommandLine& operator=(const CommandLine&) = default;

    // The singleton; its map is empty until setCommandline.
    static CommandLine* instance();
    // Replaces the stored map with toMap(arguments).
    void setCommandline(const QStringList& arguments);
    // Parses arguments left to right: "-name" starts a switch (only the first
    // "-" is dropped), a plain argument is the current switch's value or,
    // before any switch, the program path; a lone "-" takes the next argument
    // unchanged as the current switch without creating an entry.
    static QVariantMap toMap(const QStringList& arguments);
    // The value of a switch (name compared case-insensitively), or defaultValue.
    QVariant parameter(const QString& name, const QVariant& defaultValue = QVariant()) const;
    QVariantMap getParameters() const;

private:
    CommandLine() = default;
    QVariantMap m_parameters;
};
