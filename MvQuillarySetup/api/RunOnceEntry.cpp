#include "api/RunOnceEntry.h"

#include "api/PrivateFileWriter.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace RunOnceEntry {
namespace {

bool hasControl(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// One argument of an Exec value: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    bool quote = argument.isEmpty();
    for (QChar c : argument)
        if (reserved.contains(c)) quote = true;
    QString out;
    for (QChar c : argument) {
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        out += c;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

// The string escape of a desktop-entry value: a backslash is written twice.
QString valueEscaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString plainTitle(const std::wstring& title)
{
    QString out;
    for (QChar c : QString::fromStdWString(title))
        out += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                       c == QLatin1Char('.')
                   ? c
                   : QLatin1Char('_');
    return out;
}

}  // namespace

QString PathFor(const std::wstring& title)
{
    return KnownFolders::userAppData() + QStringLiteral("/autostart/quillary-setup-") + plainTitle(title) +
           QStringLiteral(".desktop");
}

QString ExecLine(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    QStringList parts;
    const QString p = QString::fromStdWString(program);
    if (p.isEmpty() || hasControl(p)) return {};
    parts << execArgument(p);
    for (const std::wstring& a : arguments) {
        const QString arg = QString::fromStdWString(a);
        if (hasControl(arg)) return {};
        parts << execArgument(arg);
    }
    return valueEscaped(parts.join(QLatin1Char(' ')));
}

bool Write(const std::wstring& title, const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    const QString name = QString::fromStdWString(title);
    if (name.isEmpty() || hasControl(name)) return false;
    const QString exec = ExecLine(program, arguments);
    if (exec.isEmpty()) return false;
    const QString path = PathFor(title);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + valueEscaped(name) +
                         QStringLiteral("\nExec=") + exec +
                         QStringLiteral("\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return PrivateFileWriter::Replace(path, text.toUtf8());
}

bool Remove(const std::wstring& title)
{
    const QString path = PathFor(title);
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return true;
    return QFile::remove(path);
}

}  // namespace RunOnceEntry
