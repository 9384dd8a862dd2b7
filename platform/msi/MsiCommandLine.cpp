#include "msi/MsiCommandLine.h"

#include <QRegularExpression>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

bool fail(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}

}  // namespace

QString MsiCommandLine::quoted(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString MsiCommandLine::item(const QString& name, const QString& value)
{
    return name + QLatin1Char('=') + quoted(value);
}

bool MsiCommandLine::isPropertyName(const QString& name)
{
    if (name.isEmpty() || name.size() > maxNameLength) return false;
    if (name[0].isDigit() || name[0] == QLatin1Char('.')) return false;
    for (const QChar c : name) {
        const bool ascii = c.unicode() < 128;
        if (!ascii || !(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.'))) return false;
    }
    return true;
}

bool MsiCommandLine::parseProperties(const QString& text, QMap<QString, QString>& properties, QString* error)
{
    if (text.size() > maxTextLength) return fail(error, QStringLiteral("the property text is too long"));
    int pos = 0;
    const int n = text.size();
    int count = 0;
    while (pos < n) {
        while (pos < n && isBlank(text[pos])) ++pos;
        if (pos >= n) break;
        const int eq = text.indexOf(QLatin1Char('='), pos);
        int nameEnd = pos;
        while (nameEnd < n && !isBlank(text[nameEnd]) && text[nameEnd] != QLatin1Char('=')) ++nameEnd;
        if (eq < 0 || nameEnd != eq) return fail(error, QStringLiteral("not a NAME=value item at %1").arg(pos));
        const QString name = text.mid(pos, eq - pos);
        if (!isPropertyName(name)) return fail(error, QStringLiteral("not a property name: %1").arg(name.left(maxNameLength)));
        pos = eq + 1;
        QString value;
        if (pos < n && text[pos] == QLatin1Char('"')) {
            ++pos;
            bool closed = false;
            while (pos < n) {
                if (text[pos] == QLatin1Char('"')) {
                    if (pos + 1 < n && text[pos + 1] == QLatin1Char('"')) {
                        value += QLatin1Char('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                value += text[pos++];
            }
            if (!closed) return fail(error, QStringLiteral("the value of %1 has no closing quote").arg(name));
            if (pos < n && !isBlank(text[pos])) return fail(error, QStringLiteral("text follows the quoted value of %1").arg(name));
        } else {
            const int start = pos;
            while (pos < n && !isBlank(text[pos])) {
                if (text[pos] == QLatin1Char('"')) return fail(error, QStringLiteral("a quote inside the unquoted value of %1").arg(name));
                ++pos;
            }
            value = text.mid(start, pos - start);
        }
        if (++count > maxProperties) return fail(error, QStringLiteral("too many properties"));
        properties.insert(name.toUpper(), value);
    }
    return true;
}

MsiCommandLine::Parsed MsiCommandLine::parse(const QStringList& arguments)
{
    Parsed parsed;
    auto failed = [&](const QString& why) {
        parsed.ok = false;
        parsed.error = why;
        return parsed;
    };
    if (arguments.size() > maxArguments) return failed(QStringLiteral("too many arguments"));
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const bool isSwitch = arg.size() > 1 && (arg[0] == QLatin1Char('/') || arg[0] == QLatin1Char('-'));
        if (!isSwitch) {
            QString why;
            if (!parseProperties(arg, parsed.properties, &why)) return failed(why);
            continue;
        }
        const QString name = arg.mid(1).toLower();
        auto next = [&](QString& into) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) return false;
            into = arguments[++i];
            return true;
        };
        auto takeAction = [&](Action action) {
            if (parsed.action != Action::None) return false;
            parsed.action = action;
            return next(parsed.target);
        };
        QString ui = name;
        if (ui.endsWith(QLatin1Char('+')) || ui.endsWith(QLatin1Char('-'))) ui.chop(1);
        if (name == QLatin1String("i") || name == QLatin1String("package")) {
            if (!takeAction(Action::Install)) return failed(QStringLiteral("%1 needs one package").arg(arg));
        } else if (name == QLatin1String("x") || name == QLatin1String("uninstall")) {
            if (!takeAction(Action::Uninstall)) return failed(QStringLiteral("%1 needs one package or product code").arg(arg));
        } else if (name == QLatin1String("update") || name == QLatin1String("p")) {
            if (!takeAction(Action::Update)) return failed(QStringLiteral("%1 needs one patch").arg(arg));
        } else if (ui == QLatin1String("q") || ui == QLatin1String("qn") || name == QLatin1String("quiet")) {
            parsed.ui = UiLevel::None;
        } else if (ui == QLatin1String("qb") || name == QLatin1String("passive")) {
            parsed.ui = UiLevel::Basic;
        } else if (ui == QLatin1String("qr")) {
            parsed.ui = UiLevel::Reduced;
        } else if (ui == QLatin1String("qf")) {
            parsed.ui = UiLevel::Full;
        } else if (name == QLatin1String("norestart")) {
            parsed.noRestart = true;
        } else if (name == QLatin1String("log") || (name.startsWith(QLatin1Char('l')) && name.size() <= 16
                                                    && name.mid(1).contains(QRegularExpression(QStringLiteral("^[iwearucmopvx+!*]*$"))))) {
            if (!next(parsed.logFile)) return failed(QStringLiteral("%1 needs a log file").arg(arg));
        } else {
            return failed(QStringLiteral("unknown switch %1").arg(arg.left(64)));
        }
    }
    if (parsed.action == Action::None) return failed(QStringLiteral("no /i, /x or /update"));
    parsed.ok = true;
    return parsed;
}
