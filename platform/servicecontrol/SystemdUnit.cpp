/*
 * Renders a unit template and writes or removes the result below KnownFolders::root(). Installing
 * takes the path from unitPath, fills the template through render, which quotes each value, and
 * saves it with QSaveFile. Both install and uninstall describe a failure in error and leave error
 * untouched on success.
 */
#include "servicecontrol/SystemdUnit.h"

#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString SystemdUnit::unitPath(const QString& unitName) {
    QString root = KnownFolders::root();
    // A root of "/" becomes empty here, so the path starts with "/etc" and not "//etc".
    if (root.endsWith(QLatin1Char('/'))) root.chop(1);
    return root + QStringLiteral("/etc/systemd/system/") + unitName + QStringLiteral(".service");
}

bool SystemdUnit::isInstalled(const QString& unitName) { return QFileInfo::exists(unitPath(unitName)); }

QString SystemdUnit::quote(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // A newline is dropped too, so a value cannot begin a new line, and with it a new
        // directive, in the unit file.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) continue;
        if (c == QLatin1Char('%')) out += QStringLiteral("%%");
        else if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"')) out += QStringLiteral("\\\"");
        else out += c;
    }
    return out;
}

// For example, with ONE = "1%" the text "A=@ONE@ B=@TWO@" becomes "A=1%% B=@TWO@".
QString SystemdUnit::render(const QString& templateText, const QMap<QString, QString>& values) {
    QString text = templateText;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), quote(it.value()));
    return text;
}

bool SystemdUnit::install(const QString& unitName, const QString& templateText, const QMap<QString, QString>& values,
                          QString& error) {
    const QString path = unitPath(unitName);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // The result of write needs no check here: QSaveFile remembers a write error and commit then
    // fails.
    file.write(render(templateText, values).toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    // Until commit renames the temporary file into place, a unit file that was there before keeps
    // its content.
    if (!file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool SystemdUnit::uninstall(const QString& unitName, QString& error) {
    const QString path = unitPath(unitName);
    if (!QFileInfo::exists(path)) {
        error = QStringLiteral("%1 is not installed").arg(path);
        return false;
    }
    if (!QFile::remove(path)) {
        error = QStringLiteral("cannot remove %1").arg(path);
        return false;
    }
    return true;
}
