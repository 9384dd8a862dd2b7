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

}  // namespace

bool DeploymentCommand::quotedPath(const QString& path, QString& out) {
    if (path.contains(QLatin1Char('"')) || hasControl(path, false)) return false;
    QString text = path;
    text.replace(QLatin1Char('%'), QLatin1String("%%"));
    out = QLatin1Char('"') + text + QLatin1Char('"');
    return true;
}

bool DeploymentCommand::escapedArguments(const QString& text, QString& out) {
    if (hasControl(text, true)) return false;
    QString escaped;
    escaped.reserve(text.size() * 2);
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('%')) {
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
