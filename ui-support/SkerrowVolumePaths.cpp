#include "SkerrowVolumePaths.h"

#include "disk/DriveInfo.h"
#include "disk/MountTable.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString uncPlace() { return KnownFolders::root() + QStringLiteral("/var/lib/quillary/unc"); }

QString backslashed(const QString& path) {
    QString out = path;
    return out.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

}  // namespace

bool SkerrowVolumePaths::isUncPath(const QString& path) {
    if (!path.startsWith(QLatin1String("\\\\"))) return false;
    const QStringList parts = path.mid(2).split(QLatin1Char('\\'));
    return parts.size() >= 2 && !parts[0].isEmpty() && !parts[1].isEmpty();
}

bool SkerrowVolumePaths::toUncPath(const QString& path, QString& unc) {
    unc.clear();
    if (isUncPath(path)) {
        unc = path;
        return true;
    }
    if (!QDir::isAbsolutePath(path)) return false;
    const QString clean = QDir::cleanPath(path);
    const QString place = QDir::cleanPath(uncPlace());
    if (MountTable::isAtOrBelow(clean, place) && clean != place) {
        const QString rest = clean.mid(place.size() + 1);
        if (rest.split(QLatin1Char('/')).size() >= 2) unc = QStringLiteral("\\\\") + backslashed(rest);
        return !unc.isEmpty();
    }
    QList<MountTable::Entry> mounts;
    if (!MountTable::read(mounts)) return false;
    const MountTable::Entry* mount = MountTable::mountOf(mounts, clean);
    if (!mount || !mount->source.startsWith(QLatin1String("//"))) return false;
    const QString below = clean.mid(mount->mountPoint.size());
    unc = backslashed(mount->source + below);
    return isUncPath(unc);
}

bool SkerrowVolumePaths::isLocalVolumePath(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || isUncPath(path)) return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir()) return false;
    QString unc;
    if (toUncPath(path, unc)) return false;
    return DriveInfo::type(path) != DriveInfo::Remote;
}
