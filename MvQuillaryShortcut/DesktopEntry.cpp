#include "DesktopEntry.h"

namespace {

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

}  // namespace

bool DesktopEntry::escapeString(const QString& value, QString& escaped) {
    escaped.clear();
    escaped.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\')) escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t')) escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r')) escaped += QStringLiteral("\\r");
        else if (i == 0 && c == QLatin1Char(' ')) escaped += QStringLiteral("\\s");
        else if (isControl(c)) {
            escaped.clear();
            return false;
        } else escaped += c;
    }
    return true;
}

QString DesktopEntry::quoteArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (QChar c : argument)
        if (reserved.contains(c)) quote = true;
    QString out;
    if (quote) out += QLatin1Char('"');
    for (QChar c : argument) {
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        out += c;
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
    }
    if (quote) out += QLatin1Char('"');
    return out;
}

bool DesktopEntry::isValidKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (QChar c : key) {
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (!ok) return false;
    }
    return true;
}

QString DesktopEntry::text(QString* error) const {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return QString();
    };
    if (name.isEmpty()) return fail(QStringLiteral("the entry has no name"));
    if (!program.startsWith(QLatin1Char('/'))) return fail(QStringLiteral("the program is not an absolute path"));
    QString out = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.4\n");
    QString escaped;
    if (!escapeString(name, escaped)) return fail(QStringLiteral("the name holds a control character"));
    out += QStringLiteral("Name=") + escaped + QLatin1Char('\n');
    if (!comment.isEmpty()) {
        if (!escapeString(comment, escaped)) return fail(QStringLiteral("the comment holds a control character"));
        out += QStringLiteral("Comment=") + escaped + QLatin1Char('\n');
    }
    if (!escapeString(quoteArgument(program), escaped)) return fail(QStringLiteral("the program path holds a control character"));
    out += QStringLiteral("Exec=") + escaped + QLatin1Char('\n');
    if (!workingFolder.isEmpty()) {
        if (!escapeString(workingFolder, escaped)) return fail(QStringLiteral("the working folder holds a control character"));
        out += QStringLiteral("Path=") + escaped + QLatin1Char('\n');
    }
    out += QStringLiteral("Terminal=false\n");
    for (const auto& item : extensions) {
        if (!item.first.startsWith(QStringLiteral("X-")) || !isValidKey(item.first))
            return fail(QStringLiteral("bad extension key"));
        if (!escapeString(item.second, escaped)) return fail(QStringLiteral("an extension value holds a control character"));
        out += item.first + QLatin1Char('=') + escaped + QLatin1Char('\n');
    }
    return out;
}
