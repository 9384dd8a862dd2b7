#include "msi/MsiProductRecord.h"

#include "msi/MsiProductStore.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/MsiTextRows.h"
#include "msi/MsiWrittenChanges.h"
#include "profileini/ProfileIni.h"

#include <QDate>
#include <QFileInfo>

namespace {

// The session's SourceDir without its trailing separator; the package's
// folder when it has none.
QString sourceFolderOf(MsiHandle session, const QString& package)
{
    QString folder = MsiSession::property(session, QStringLiteral("SourceDir"));
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder.isEmpty() ? QFileInfo(package).absolutePath() : folder;
}

}  // namespace

MsiProductRecord::Entry MsiProductRecord::entry(const QString& name, const QString& value)
{
    Entry e;
    if (name.startsWith(QLatin1String("File."), Qt::CaseInsensitive)) {
        const int bar = value.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            e.kind = Entry::Kind::Unreadable;
            return e;
        }
        e.kind = Entry::Kind::File;
        e.component = value.left(bar);
        e.path = value.mid(bar + 1);
    } else if (name.startsWith(QLatin1String("Registry."), Qt::CaseInsensitive)) {
        const QStringList parts = value.split(QLatin1Char('|'));
        if (parts.size() < 5) {
            e.kind = Entry::Kind::Unreadable;
            return e;
        }
        e.kind = Entry::Kind::Value;
        e.component = parts[0];
        e.hive = parts[1];
        e.view = parts[2];
        e.key = parts[3];
        e.name = parts.mid(4).join(QLatin1Char('|'));
    } else if (name.startsWith(QLatin1String("Folder."), Qt::CaseInsensitive)) {
        e.kind = Entry::Kind::Folder;
        e.path = value;
    } else if (name.startsWith(QLatin1String("RegistryKey."), Qt::CaseInsensitive)) {
        e.kind = Entry::Kind::Key;
        e.path = value;
    }
    return e;
}

QString MsiProductRecord::valueId(const QStringList& where)
{
    return where.join(QLatin1Char('|')).toUpper();
}

QList<QPair<QString, QString>> MsiProductRecord::entriesOf(const QString& productCode)
{
    return ProfileIni::getSection(MsiProductStore::storeFile(), productCode.trimmed().toUpper());
}

MsiProductRecord::Kept MsiProductRecord::keptOf(const QString& productCode)
{
    Kept kept;
    for (const auto& kv : entriesOf(productCode)) {
        const Entry e = entry(kv.first, kv.second);
        if (e.kind == Entry::Kind::File) kept.files.insert(e.path);
        else if (e.kind == Entry::Kind::Value) kept.values.insert(e.valueId());
    }
    return kept;
}

QSet<QString> MsiProductRecord::heldByProducts(const QString& prefix)
{
    QSet<QString> held;
    const QString file = MsiProductStore::storeFile();
    for (const QString& section : ProfileIni::getSectionNames(file))
        for (const auto& kv : ProfileIni::getSection(file, section))
            if (kv.first.startsWith(prefix, Qt::CaseInsensitive)) held.insert(kv.second);
    return held;
}

MsiProductRecord::Source MsiProductRecord::sourceOf(MsiHandle session, MsiHandle db, const QString& package,
                                                   const QMap<QString, QString>& properties, const QList<QPair<QString, QString>>& earlier)
{
    Source source;
    source.folder = sourceFolderOf(session, package);
    QString earlierFolder, earlierName;
    for (const auto& kv : earlier) {
        if (kv.first.compare(QLatin1String("InstallSource"), Qt::CaseInsensitive) == 0) earlierFolder = kv.second;
        else if (kv.first.compare(QLatin1String("PackageName"), Qt::CaseInsensitive) == 0) earlierName = kv.second;
        else if (kv.first.compare(QLatin1String("PackageCode"), Qt::CaseInsensitive) == 0) source.earlierPackageCode = kv.second;
        else if (kv.first.compare(QLatin1String("PackageSha256"), Qt::CaseInsensitive) == 0) source.earlierSha256 = kv.second;
    }
    if (!earlierFolder.isEmpty() && !earlierName.isEmpty()) source.earlierPackage = earlierFolder + QLatin1Char('/') + earlierName;
    const QString original = properties.value(QStringLiteral("OriginalDatabase"));
    if (original.isEmpty() && !source.earlierPackage.isEmpty() && QFileInfo(package).absolutePath() != source.folder) {
        source.packageName = earlierName;
        source.packageCode = source.earlierPackageCode;
        source.sha256 = source.earlierSha256;
        source.kept = true;
        return source;
    }
    source.packageName = QFileInfo(original.isEmpty() ? package : original).fileName();
    MsiHandle summary = 0;
    if (MsiSummaryInfo::open(db, QString(), summary) == MsiResult::Success) {
        MsiSummaryInfo::getString(summary, MsiSummaryInfo::RevisionNumber, source.packageCode);
        MsiRecord::closeHandle(summary);
    }
    source.packageCode = source.packageCode.trimmed().toUpper();
    return source;
}

QList<QPair<QString, QString>> MsiProductRecord::of(MsiHandle session, MsiHandle db, const QString& package, const QString& cached,
                                                    const Source& source, const QList<QPair<QString, QString>>& extra,
                                                    const QSet<QString>& componentIds, const MsiWrittenChanges& written)
{
    QList<QPair<QString, QString>> values;
    values << qMakePair(QStringLiteral("ProductName"), MsiSession::property(session, QStringLiteral("ProductName")))
           << qMakePair(QStringLiteral("VersionString"), MsiSession::property(session, QStringLiteral("ProductVersion")))
           << qMakePair(QStringLiteral("Publisher"), MsiSession::property(session, QStringLiteral("Manufacturer")))
           << qMakePair(QStringLiteral("Language"), MsiSession::property(session, QStringLiteral("ProductLanguage")))
           << qMakePair(QStringLiteral("UpgradeCode"), MsiSession::property(session, QStringLiteral("UpgradeCode")).trimmed().toUpper())
           << qMakePair(QStringLiteral("InstallDate"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))
           << qMakePair(QStringLiteral("InstanceType"), QStringLiteral("0"))
           << qMakePair(QStringLiteral("LocalPackage"), cached)
           // The session's SourceDir: the package's folder, or the folder a
           // caller installing a copy names as the package's source; the
           // package there a repair reads the files' bytes from.
           << qMakePair(QStringLiteral("InstallSource"), source.folder)
           << qMakePair(QStringLiteral("PackageName"), source.packageName)
           << qMakePair(QStringLiteral("PackageCode"), source.packageCode);
    if (!source.sha256.isEmpty()) values << qMakePair(QStringLiteral("PackageSha256"), source.sha256);
    values << extra;
    QString location;
    if (MsiSession::getTargetPath(session, QStringLiteral("INSTALLDIR"), location) == MsiResult::Success)
        values << qMakePair(QStringLiteral("InstallLocation"), location);
    for (const QStringList& r : MsiTextRows::read(db, QStringLiteral("Feature"), {QStringLiteral("Feature")})) {
        int installed = 0, action = 0;
        MsiSession::getFeatureState(session, r[0], installed, action);
        values << qMakePair(QLatin1String("Feature.") + r[0], QString::number(action == MsiSession::Local ? 3 : 2));
    }
    QStringList sortedIds(componentIds.cbegin(), componentIds.cend());
    sortedIds.sort();
    for (const QString& id : sortedIds) values << qMakePair(QLatin1String("Component.") + id, QStringLiteral("3"));
    for (int i = 0; i < written.files.size(); ++i)
        values << qMakePair(QStringLiteral("File.%1").arg(i + 1), written.files[i].first + QLatin1Char('|') + written.files[i].second);
    for (int i = 0; i < written.values.size(); ++i)
        values << qMakePair(QStringLiteral("Registry.%1").arg(i + 1), written.values[i].first + QLatin1Char('|') + written.values[i].second.join(QLatin1Char('|')));
    for (int i = 0; i < written.folders.size(); ++i) values << qMakePair(QStringLiteral("Folder.%1").arg(i + 1), written.folders[i]);
    for (int i = 0; i < written.keys.size(); ++i) values << qMakePair(QStringLiteral("RegistryKey.%1").arg(i + 1), written.keys[i]);
    return values;
}
