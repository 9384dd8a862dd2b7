#include "ChainUpdatesFile.h"

#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "ZelReader.h"
#include "profileini/ProfileIni.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <QVariantMap>

#include <sys/stat.h>

namespace {
const QString kSequence = QStringLiteral("UPDATES_SEQUENCE");
const QString kUpdates = QStringLiteral("UPDATES");
constexpr auto kEncoding = ProfileIni::NewFileEncoding::Utf16LE;

void writeValue(const QString& file, const QString& section, const QString& key, const QString& value)
{
    QString error;
    if (!ProfileIni::writeString(file, section, key, value, kEncoding, &error))
        QYLOG(WARN, QStringLiteral("ChainUpdatesFile: %1/%2 not written: %3").arg(section, key, error));
}
}  // namespace

QString ChainUpdatesFile::pathFor(const QString& packageFile)
{
    return MvQuillaryUtil::pathAppend(QFileInfo(packageFile).absolutePath(), QStringLiteral("updates.ini"));
}

bool ChainUpdatesFile::save(const QString& chainText, const QString& assetId, const QString& packageFile)
{
    // Only beside a package file: a name that is no file name ("..", ".")
    // or a folder would put the file (and its removal) somewhere else.
    const QString name = QFileInfo(packageFile).fileName();
    struct stat info {};
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        (::lstat(QFile::encodeName(packageFile).constData(), &info) == 0 && !S_ISREG(info.st_mode))) {
        QYLOG(ERROR, QStringLiteral("ChainUpdatesFile: %1 is not a package file; no chain file").arg(packageFile));
        return false;
    }
    const QString file = pathFor(packageFile);
    if (QFile::exists(file))
        QFile::remove(file);
    if (chainText.isEmpty())
        return false;

    QVariant parsed;
    if (!MvQuillaryUtil::JsonToQVariant(chainText, parsed) || parsed.typeId() != QMetaType::QVariantMap) {
        QYLOG(ERROR, QStringLiteral("InstallManager::saveChainUpdatesInfo Fail: %1").arg(assetId));
        return false;
    }

    bool written = false;
    const QVariantMap chain = parsed.toMap();
    for (auto it = chain.cbegin(); it != chain.cend(); ++it) {
        if (normalizeZel(it.key()).compare(assetId, Qt::CaseInsensitive) != 0)
            continue;
        const QVariantMap entry = it.value().toMap();
        QStringList ids;
        for (const QVariant& id : entry.value(QStringLiteral("ids")).toList())
            ids << normalizeZel(id.toString());
        if (ids.isEmpty())
            continue;
        writeValue(file, kSequence, kSequence, ids.join(QLatin1Char(',')));
        const QVariantMap cuData = entry.value(QStringLiteral("cuData")).toMap();
        for (auto unit = cuData.cbegin(); unit != cuData.cend(); ++unit) {
            QString json;
            if (MvQuillaryUtil::QVariantToJson(unit.value(), json))
                writeValue(file, kUpdates, normalizeZel(unit.key()), json);
        }
        written = true;
    }
    return written;
}
