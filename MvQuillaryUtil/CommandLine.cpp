/*
 * Turns the argument list into a map of lower-cased switch names, which parameter() then searches
 * with the name lower-cased the same way.
 */
#include "CommandLine.h"

CommandLine* CommandLine::instance() {
    static CommandLine commandLine;
    return &commandLine;
}

void CommandLine::setCommandline(const QStringList& arguments) { m_parameters = toMap(arguments); }

QVariantMap CommandLine::toMap(const QStringList& arguments) {
    QVariantMap map;
    QString key;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-'))) {
            key = argument.mid(1);
            if (!key.isEmpty()) {
                // The 1 stands until a value follows; repeating a switch without a value resets it
                // to 1.
                map.insert(key.toLower(), 1);
            } else if (i + 1 < arguments.size()) {
                key = arguments.at(++i);  // "-" takes the next argument as the key, unchanged
            }
        } else if (!key.isEmpty()) {
            // The key stays current after its value, so in "-mode a b" the later "b" replaces "a".
            map.insert(key.toLower(), argument);
        } else {
            map.insert(QStringLiteral("applicationpath"), argument);
        }
    }
    return map;
}

QVariant CommandLine::parameter(const QString& name, const QVariant& defaultValue) const {
    return m_parameters.value(name.toLower(), defaultValue);
}

QVariantMap CommandLine::getParameters() const { return m_parameters; }
