/*
 * Reads a package's launch settings and accepts its program path only after a check of the text
 * and then of the disk. An absent key reads as "0", meaning none. A refused path is kept for the
 * caller to report.
 */
#include "LaunchSettings.h"

#include "profileini/ProfileIni.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

LaunchSettings LaunchSettings::read(const QString& iniFile, const QString& packageFolder) {
    LaunchSettings s;
    const QString section = QStringLiteral("FETCHOR_LAUNCH");
    const QString none = QStringLiteral("0");
    QString exe = ProfileIni::getString(iniFile, section, QStringLiteral("EXE_PATH"), none, 4096);
    s.exeParam = ProfileIni::getString(iniFile, section, QStringLiteral("EXE_PARAM"), none, 4096);
    // "/url" in the parameters, in either letter case, turns automatic opening on whatever
    // AUTO_OPEN says.
    s.autoOpen = s.exeParam.toLower().contains(QStringLiteral("/url")) ||
                 ProfileIni::getString(iniFile, section, QStringLiteral("AUTO_OPEN"), none, 4096).compare(QStringLiteral("1"), Qt::CaseInsensitive) == 0;
    // The package names its own program only: a path relative to the
    // package, without "." or ".." elements, of a file the package holds.
    const QStringList parts = exe.split(QLatin1Char('/'));
    // Splitting at "/" gives "bin//run" and "bin/" an empty element, so both are refused.
    const bool relative = exe != none && !exe.isEmpty() && !QDir::isAbsolutePath(exe) && !exe.contains(QLatin1Char('\\')) &&
                          !exe.contains(QChar(0)) && !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral(".")) &&
                          !parts.contains(QString());
    // The disk is asked only once the text has passed. An empty path is refused too, as only "0"
    // means none.
    if (exe != none && !(relative && QFileInfo(packageFolder + QLatin1Char('/') + exe).isFile())) {
        s.refused = true;
        s.refusedPath = exe;
        exe = none;
        s.autoOpen = false;
    }
    s.exePath = exe;
    return s;
}
