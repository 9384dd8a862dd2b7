/*
 * Works out where a deployment keeps its files, starting from the path of its INI. The updates
 * folder lies beside the INI, while the script lies in a differently named folder one level up.
 * Folder and file names are matched without regard to case, so the layout is also found on a
 * case-sensitive file system. The result is a plain value that is not refreshed if files appear
 * later.
 */
#include "DeploymentPaths.h"

#include "IniReader.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kSetup = QStringLiteral("SETUP");

}  // namespace

DeploymentPaths DeploymentPaths::fromIni(const QString& deploymentIniPath) {
    DeploymentPaths paths;
    const QFileInfo ini(deploymentIniPath);
    paths.deploymentIni = ini.absoluteFilePath();
    paths.folder = QDir::toNativeSeparators(ini.absolutePath());

    const IniReader reader(deploymentIniPath);
    // Anything other than "x86", a missing key included, selects the x64 updates list below.
    paths.x86 = reader.value(kSetup, QStringLiteral("DEPLOYMENT_PLATFORM"))
                    .compare(QLatin1String("x86"), Qt::CaseInsensitive) == 0;
    paths.deploymentName = reader.value(kSetup, QStringLiteral("DEPLOYMENT_NAME"));
    paths.adminImageLocation = localAdminImageLocation(reader.value(kSetup, QStringLiteral("ADMIN_IMAGE_LOCATION")));

    const QString folder = ini.absolutePath();
    const QString updatesFile = paths.x86 ? QStringLiteral("updates_x86.ini") : QStringLiteral("updates_x64.ini");
    // One folder holds the updates list, the downloads and the service's settings.
    const QString updates = updatesFolderOf(folder);
    // If the file does not exist yet, this is still the path where it is expected, with the name
    // as spelled here.
    paths.updatesIni = QDir::toNativeSeparators(resolveIgnoringCase(updates, {updatesFile}));
    paths.downloadFolder = QDir::toNativeSeparators(updates);

    // An INI in D:/Image/Deploy gives the parent D:/Image, so a deployment named Q has its script
    // at D:/Image/SMS_SCCM scripts/Q_SCCM.txt.
    const QString parent = QDir::cleanPath(folder + QStringLiteral("/.."));
    const QString script = resolveIgnoringCase(
        parent, {QStringLiteral("SMS_SCCM scripts"), paths.deploymentName + QStringLiteral("_SCCM.txt")});
    // canonicalFilePath returns an empty string for a file that does not exist, which is how the
    // rest of the code recognises a deployment without a script. It also resolves symbolic links.
    paths.script = QDir::toNativeSeparators(QFileInfo(script).canonicalFilePath());
    return paths;
}

QString DeploymentPaths::updatesFolderOf(const QString& folder) {
    return resolveIgnoringCase(folder, {QStringLiteral("Updates")});
}

// Walks down one component at a time, taking the spelling found on disk. An exact match wins;
// otherwise the first entry in name order that differs only in case. A component that is not found
// keeps the requested spelling, so the result may name something that does not exist.
QString DeploymentPaths::resolveIgnoringCase(const QString& base, const QStringList& components) {
    QString current = base;
    for (const QString& name : components) {
        const QString exact = current + QLatin1Char('/') + name;
        // The listing below leaves out "." and "..", so they are taken as they stand.
        if (QFileInfo::exists(exact) || name == QLatin1String(".") || name == QLatin1String("..")) {
            current = exact;
            continue;
        }
        const QStringList entries =
            QDir(current).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QString found = name;
        for (const QString& entry : entries) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                found = entry;
                break;
            }
        }
        current += QLatin1Char('/') + found;
    }
    return current;
}

QString DeploymentPaths::localAdminImageLocation(const QString& value) {
    static const QRegularExpression windowsPath(QStringLiteral("^([A-Za-z]:|\\\\\\\\)"));
    // Only values starting with a drive letter and colon or with two backslashes are converted;
    // others, an empty one included, come back unchanged.
    if (!windowsPath.match(value).hasMatch()) return value;
    QString local = KnownFolders::fromWindowsPath(value);
    // A value ending in either separator gives a result that ends in a slash.
    if (value.endsWith(QLatin1Char('\\')) || value.endsWith(QLatin1Char('/'))) local += QLatin1Char('/');
    return local;
}
