/*
 * Builds the batch line that installs one package. The file suffix decides the form: Windows
 * Installer packages get a fixed msiexec call, and other files are run directly with their own
 * arguments. Paths and arguments go through separate quoting routines because a path becomes a
 * single quoted argument, while an argument text may hold its own quotes and environment
 * references. The routines set their output only on success, so a caller can skip a package on
 * false.
 */
#include "DeploymentCommand.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool hasControl(const QString& text, bool allowTab) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' && allowTab) continue;
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// These characters act as command syntax only outside double quotes, so escapedArguments asks this
// only while no quote is open.
bool isOperator(QChar c) {
    switch (c.unicode()) {
    case u'^':
    case u'&':
    case u'|':
    case u'<':
    case u'>':
    case u'(':
    case u')':
        return true;
    default:
        return false;
    }
}

// Plain ASCII ranges keep accented and other Unicode letters from counting as part of a reference
// name.
bool isNameStart(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           c == QLatin1Char('_');
}
bool isNameChar(QChar c) { return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')); }

// The length of the environment reference "%NAME%" that starts at text[at]
// (a "%"), or 0 when none starts there. NAME is letters, digits and
// underscores and does not begin with a digit ("%1" is a batch argument).
qsizetype referenceAt(const QString& text, qsizetype at) {
    qsizetype end = at + 1;
    if (end >= text.size() || !isNameStart(text.at(end))) return 0;
    while (end < text.size() && isNameChar(text.at(end))) ++end;
    // The length includes both percent signs: for "%TEMP%" at 0 the scan stops at 5 and the result
    // is 6. Without a closing "%" the result is 0 and the sign is doubled as ordinary text.
    return end < text.size() && text.at(end) == QLatin1Char('%') ? end - at + 1 : 0;
}

}  // namespace

bool DeploymentCommand::quotedPath(const QString& path, QString& out) {
    if (path.contains(QLatin1Char('"')) || hasControl(path, false)) return false;
    QString text = path;
    // For example, C:\50%\a.exe becomes "C:\50%%\a.exe", quotes included.
    text.replace(QLatin1Char('%'), QLatin1String("%%"));
    out = QLatin1Char('"') + text + QLatin1Char('"');
    return true;
}

bool DeploymentCommand::escapedArguments(const QString& text, QString& out) {
    if (hasControl(text, true)) return false;
    QString escaped;
    // Each character gains at most one escape character, so twice the length is enough.
    escaped.reserve(text.size() * 2);
    // Flips at each double quote. The text a&b "c&d" 5% becomes a^&b "c&d" 5%%: the quoted & stays
    // bare because cmd would pass a caret inside quotes on literally, whereas "%" is handled in
    // both states because cmd expands it inside quotes too.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('%')) {
            const qsizetype reference = referenceAt(text, i);
            if (reference > 0) {  // kept for cmd to expand; it holds no metacharacter
                escaped += text.mid(i, reference);
                // Stops on the closing "%", and the loop's own increment then steps past it.
                i += reference - 1;
                continue;
            }
            escaped += QLatin1Char('%');
        } else if (!quoted && isOperator(c)) {
            escaped += QLatin1Char('^');
        }
        escaped += c;
    }
    out = escaped;
    return true;
}

bool DeploymentCommand::forPackage(const QString& packagePath, const QString& adminImageLocation,
                                   const QString& commandLine, QString& command) {
    const QString path = QDir::toNativeSeparators(QFileInfo(packagePath).absoluteFilePath());
    const QString suffix = QFileInfo(packagePath).suffix();
    const bool msi = suffix.compare(QLatin1String("msi"), Qt::CaseInsensitive) == 0;
    const bool msp = suffix.compare(QLatin1String("msp"), Qt::CaseInsensitive) == 0;
    if (msi || msp) {
        QString relative = path;
        if (!adminImageLocation.isEmpty()) relative.remove(adminImageLocation, Qt::CaseSensitive);
        QString quoted;
        if (!quotedPath(relative, quoted)) return false;
        // commandLine plays no part for msi and msp packages; the switches are fixed here.
        command = msi ? QStringLiteral("msiexec /qn /norestart /i ") + quoted
                      : QStringLiteral("msiexec /qn /norestart /update ") + quoted + QStringLiteral(" REINSTALL=ALL");
        return true;
    }
    QString quoted;
    QString arguments;
    if (!quotedPath(path, quoted)) return false;
    if (!escapedArguments(commandLine.isEmpty() ? QStringLiteral("/q") : commandLine, arguments)) return false;
    command = quoted + QLatin1Char(' ') + arguments;
    return true;
}
