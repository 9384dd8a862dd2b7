#include "sysinfo/SystemInfo.h"

#include "roots/KnownFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

QString rootedPath(const QString& absolute) { return KnownFolders::root() + absolute; }

// The machine file below the root when it exists, else the real one.
QString machineFile(const QString& absolute) {
    const QString rooted = rootedPath(absolute);
    if (QFileInfo(rooted).isFile()) return rooted;
    if (QFileInfo(absolute).isFile()) return absolute;
    return QString();
}

QByteArray readSmallFile(const QString& path, qint64 limit = 1 << 20) {
    if (path.isEmpty()) return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(limit);
}

QString unquote(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        return value.mid(1, value.size() - 2);
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
        QString out;
        const QString inner = value.mid(1, value.size() - 2);
        for (int i = 0; i < inner.size(); ++i) {
            if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()) ++i;
            out.append(inner.at(i));
        }
        return out;
    }
    return value;
}

}  // namespace

QMap<QString, QString> SystemInfo::parseEnvironmentFile(const QByteArray& text) {
    QMap<QString, QString> fields;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        fields.insert(line.left(eq).trimmed(), unquote(line.mid(eq + 1)));
    }
    return fields;
}

QString SystemInfo::osReleasePath() {
    const QString path = machineFile(QStringLiteral("/etc/os-release"));
    return path.isEmpty() ? machineFile(QStringLiteral("/usr/lib/os-release")) : path;
}

QMap<QString, QString> SystemInfo::osRelease() { return parseEnvironmentFile(readSmallFile(osReleasePath())); }

QString SystemInfo::kernelName() {
    utsname names{};
    return uname(&names) == 0 ? QString::fromLocal8Bit(names.sysname) : QString();
}

QString SystemInfo::kernelRelease() {
    utsname names{};
    return uname(&names) == 0 ? QString::fromLocal8Bit(names.release) : QString();
}

QString SystemInfo::machine() {
    utsname names{};
    return uname(&names) == 0 ? QString::fromLocal8Bit(names.machine) : QString();
}

QString SystemInfo::kernelVersion() {
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(kernelRelease());
    if (!match.hasMatch()) return QString();
    QStringList parts;
    for (int i = 1; i <= 3; ++i) {
        const QString part = match.captured(i);
        parts.append(part.isEmpty() ? QStringLiteral("0") : QString::number(part.toULongLong()));
    }
    return parts.join(QLatin1Char('.'));
}

SystemInfo::Architecture SystemInfo::architecture() { return architectureOf(machine()); }

SystemInfo::Architecture SystemInfo::architectureOf(const QString& unameMachine) {
    static const QRegularExpression x86(QStringLiteral("^i[3-6]86$"));
    if (unameMachine == QLatin1String("x86_64") || unameMachine == QLatin1String("amd64")) return Architecture::X64;
    if (x86.match(unameMachine).hasMatch() || unameMachine == QLatin1String("x86")) return Architecture::X86;
    if (unameMachine == QLatin1String("ia64")) return Architecture::IA64;
    if (unameMachine == QLatin1String("aarch64") || unameMachine == QLatin1String("arm64")) return Architecture::Arm64;
    if (unameMachine.startsWith(QLatin1String("arm"))) return Architecture::Arm;
    return Architecture::Unknown;
}

QString SystemInfo::processorDescription() {
    const QByteArray text = readSmallFile(machineFile(QStringLiteral("/proc/cpuinfo")), 4 << 20);
    static const char* const keys[] = {"model name", "Processor", "cpu model", "cpu"};
    QMap<QString, QString> firstOf;
    for (const QByteArray& rawLine : text.split('\n')) {
        const int colon = rawLine.indexOf(':');
        if (colon <= 0) continue;
        const QString key = QString::fromUtf8(rawLine.left(colon)).trimmed();
        if (!firstOf.contains(key)) firstOf.insert(key, QString::fromUtf8(rawLine.mid(colon + 1)).trimmed());
    }
    for (const char* key : keys) {
        const QString value = firstOf.value(QLatin1String(key));
        if (!value.isEmpty()) return value;
    }
    return QString();
}

QString SystemInfo::shortHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return QString();
    return QString::fromLocal8Bit(name).section(QLatin1Char('.'), 0, 0);
}

QString SystemInfo::fullyQualifiedHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return QString();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    QString result = QString::fromLocal8Bit(name);
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
        if (found->ai_canonname && std::strlen(found->ai_canonname) > 0)
            result = QString::fromLocal8Bit(found->ai_canonname);
        freeaddrinfo(found);
    }
    return result;
}

QString SystemInfo::computerDescription() {
    const QString path = rootedPath(QStringLiteral("/etc/machine-info"));
    if (!QFileInfo(path).isFile()) return QString();
    return parseEnvironmentFile(readSmallFile(path)).value(QStringLiteral("PRETTY_HOSTNAME"));
}

QString SystemInfo::localeTagOf(const QString& posixLocale) {
    QString name = posixLocale.trimmed();
    name = name.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) return QStringLiteral("en-US");
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    const int dash = name.indexOf(QLatin1Char('-'));
    if (dash < 0) return name.toLower();
    return name.left(dash).toLower() + QLatin1Char('-') + name.mid(dash + 1).toUpper();
}

QString SystemInfo::userLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) return localeTagOf(value);
    }
    return localeTagOf(QString());
}
