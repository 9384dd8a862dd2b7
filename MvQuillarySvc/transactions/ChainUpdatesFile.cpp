#include "ChainUpdatesFile.h"

#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "ZelReader.h"
#include "encoding/Utf16Codec.h"
#include "files/DirectoryHandle.h"
#include "profileini/IniDocument.h"
#include "profileini/ProfileIni.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kSequence = QStringLiteral("UPDATES_SEQUENCE");
const QString kUpdates = QStringLiteral("UPDATES");

// Sets key=value as the profile layer writes one; a key or value it cannot
// hold is logged and left out.
void setValue(IniDocument& document, const QString& section, const QString& key, const QString& value)
{
    QString error;
    if (!ProfileIni::setString(document, section, key, value, &error))
        QYLOG(WARN, QStringLiteral("ChainUpdatesFile: %1/%2 not written: %3").arg(section, key, error));
}

// Writes text as the folder's "updates.ini" (UTF-16LE with a byte-order
// mark): a new file beside it, then renamed over it, all relative to the
// folder's descriptor, so a name swapped for a link leads nowhere.
bool writeChainFile(const DirectoryHandle& folder, const QString& text)
{
    const QString temporary = QStringLiteral("updates.ini.new");
    int error = 0;
    folder.removeFile(temporary, error);
    const int fd = folder.openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644, error);
    if (fd < 0) {
        QYLOG(WARN, QStringLiteral("ChainUpdatesFile: updates.ini not written: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    const QByteArray bytes = Utf16Codec::encodeUtf16LE(text, true);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || !folder.rename(temporary, QStringLiteral("updates.ini"), error)) {
        folder.removeFile(temporary, error);
        QYLOG(WARN, QStringLiteral("ChainUpdatesFile: updates.ini not written"));
        return false;
    }
    return true;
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
    int error = 0;
    const DirectoryHandle folder = DirectoryHandle::open(QFileInfo(packageFile).absolutePath(), error);
    struct stat info {};
    if (!DirectoryHandle::isPlainName(name) || !folder.isValid() ||
        (folder.statEntry(name, info, error) && !S_ISREG(info.st_mode))) {
        QYLOG(ERROR, QStringLiteral("ChainUpdatesFile: %1 is not a package file; no chain file").arg(packageFile));
        return false;
    }
    folder.removeFile(QStringLiteral("updates.ini"), error);
    if (chainText.isEmpty())
        return false;

    QVariant parsed;
    if (!MvQuillaryUtil::JsonToQVariant(chainText, parsed) || parsed.typeId() != QMetaType::QVariantMap) {
        QYLOG(ERROR, QStringLiteral("InstallManager::saveChainUpdatesInfo Fail: %1").arg(assetId));
        return false;
    }

    IniDocument document;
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
        setValue(document, kSequence, kSequence, ids.join(QLatin1Char(',')));
        const QVariantMap cuData = entry.value(QStringLiteral("cuData")).toMap();
        for (auto unit = cuData.cbegin(); unit != cuData.cend(); ++unit) {
            QString json;
            if (MvQuillaryUtil::QVariantToJson(unit.value(), json))
                setValue(document, kUpdates, normalizeZel(unit.key()), json);
        }
        written = true;
    }
    if (written && !writeChainFile(folder, document.serialise()))
        return false;
    return written;
}
