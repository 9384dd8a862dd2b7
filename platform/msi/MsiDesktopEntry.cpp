#include "msi/MsiDesktopEntry.h"

namespace {

QString oneLine(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) out += c;
    return out;
}

// A value of the format: backslash and the control escapes.
QString escaped(const QString& text)
{
    QString out = oneLine(text);
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return out;
}

}  // namespace

QString MsiDesktopEntry::quoteArgument(const QString& argument)
{
    QString out;
    for (QChar c : oneLine(argument)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QByteArray MsiDesktopEntry::text() const
{
    QStringList exec{quoteArgument(target)};
    for (const QString& a : oneLine(arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts)) exec << quoteArgument(a);
    QString out = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    out += QLatin1String("Name=") + escaped(name) + QLatin1Char('\n');
    if (!comment.isEmpty()) out += QLatin1String("Comment=") + escaped(comment) + QLatin1Char('\n');
    // Exec's own quoting rules apply before the general escapes.
    out += QLatin1String("Exec=") + escaped(exec.join(QLatin1Char(' '))) + QLatin1Char('\n');
    if (!workingFolder.isEmpty()) out += QLatin1String("Path=") + escaped(workingFolder) + QLatin1Char('\n');
    if (!icon.isEmpty()) out += QLatin1String("Icon=") + escaped(icon) + QLatin1Char('\n');
    out += QLatin1String("Terminal=false\n");
    return out.toUtf8();
}
