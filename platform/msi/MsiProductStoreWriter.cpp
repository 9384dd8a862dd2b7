#include "msi/MsiProductStoreWriter.h"

#include "encoding/Utf16Codec.h"
#include "filelock/FileLock.h"
#include "files/DescriptorCopy.h"
#include "files/DirectoryHandle.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiStoreFolder.h"
#include "profileini/IniDocument.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString sectionOf(const QString& productCode)
{
    return productCode.trimmed().toUpper();
}

void fail(QString* error, const QString& text)
{
    if (error) *error = text;
}

}  // namespace

QString MsiProductStoreWriter::packageCache()
{
    return QFileInfo(MsiProductStore::storeFile()).absolutePath() + QLatin1String("/Packages");
}

QString MsiProductStoreWriter::cachePackage(const DirectoryHandle& store, const QString& package, const QString& productCode,
                                           QString* error)
{
    QFile source(package);
    if (!source.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read %1").arg(package));
        return QString();
    }
    // Every try copies the whole package from its start.
    return cacheWith(store, package, productCode, [&source](int fd) {
        return source.seek(0) && ::lseek(source.handle(), 0, SEEK_SET) == 0 && DescriptorCopy::copy(source.handle(), fd).ok();
    }, error);
}

QString MsiProductStoreWriter::cacheBytes(const DirectoryHandle& store, const QByteArray& bytes, const QString& label,
                                         const QString& productCode, QString* error)
{
    return cacheWith(store, label, productCode, [&bytes](int fd) {
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }, error);
}

QString MsiProductStoreWriter::cacheWith(const DirectoryHandle& store, const QString& label, const QString& productCode,
                                         const std::function<bool(int fd)>& fill, QString* error)
{
    int err = 0;
    QString why;
    DirectoryHandle cache = MsiStoreFolder::openPackages(store, &why);
    if (!cache.isValid()) {
        fail(error, why);
        return QString();
    }
    QString stem = productCode.isEmpty() ? QStringLiteral("package") : sectionOf(productCode);
    stem.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    if (!DirectoryHandle::isPlainName(stem)) stem = QStringLiteral("product");
    for (int n = 1; n <= 1000; ++n) {
        const QString name = QStringLiteral("%1-%2.msi").arg(stem).arg(n);
        const QString partial = name + QLatin1String(".partial");
        // A name in use is skipped before anything is written.
        if (cache.exists(name)) continue;
        const int fd = cache.openFile(partial, O_WRONLY | O_CREAT | O_EXCL, 0600, err);
        if (fd < 0) {
            if (err == EEXIST) continue;
            break;
        }
        const bool ok = fill(fd) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (ok && !cache.exists(name) && cache.rename(partial, name, err)) return cache.pathOf(name);
        cache.removeFile(partial, err);
        if (!ok) break;
    }
    fail(error, QStringLiteral("cannot cache %1 in %2").arg(label, packageCache()));
    return QString();
}

bool MsiProductStoreWriter::recordProduct(const DirectoryHandle& store, const QString& productCode,
                                          const QList<QPair<QString, QString>>& values, QString* error)
{
    // One change of the file, under the lock its other writers take: the
    // section is replaced whole, or nothing changes.
    const QString file = MsiProductStore::storeFile();
    const QString section = sectionOf(productCode);
    QString why;
    if (!MsiStoreFolder::stillHolds(store, &why)) {
        fail(error, QStringLiteral("cannot record %1: %2").arg(productCode, why));
        return false;
    }
    FileLock lock = FileLock::lockReplacedFile(file);
    if (!lock.isLocked()) {
        fail(error, lock.errorString());
        return false;
    }
    QFile reader(file);
    if (!reader.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read %1").arg(file));
        return false;
    }
    const QByteArray bytes = reader.readAll();
    reader.close();
    const Utf16Codec::Decoded decoded = Utf16Codec::decode(bytes);
    IniDocument document = IniDocument::parse(decoded.text);
    for (const QString& name : document.sectionNames())
        if (name.compare(section, Qt::CaseInsensitive) == 0) document.removeSection(name);
    for (const auto& kv : values)
        if (!ProfileIni::setString(document, section, kv.first, kv.second, error)) {
            if (lock.createdFile()) QFile::remove(file);
            return false;
        }
    Utf16Codec::Encoding encoding = bytes.isEmpty() ? Utf16Codec::Encoding::Utf8 : decoded.encoding;
    bool withBom = !bytes.isEmpty() && decoded.hadBom;
    const QString text = document.serialise();
    if (encoding == Utf16Codec::Encoding::Latin1 && QString::fromLatin1(text.toLatin1()) != text) {
        encoding = Utf16Codec::Encoding::Utf8;
        withBom = true;
    }
    if (!Utf16Codec::writeBytesAtomically(file, Utf16Codec::encode(text, encoding, withBom), &why)) {
        if (lock.createdFile()) QFile::remove(file);
        fail(error, why);
        return false;
    }
    return true;
}

void MsiProductStoreWriter::dropCachedPackage(const DirectoryHandle& store, const QString& path)
{
    if (path.isEmpty() || QFileInfo(path).absolutePath() != QFileInfo(packageCache()).absoluteFilePath()) return;
    int err = 0;
    DirectoryHandle cache = MsiStoreFolder::openPackages(store);
    if (cache.isValid()) cache.removeFile(QFileInfo(path).fileName(), err);
}

bool MsiProductStoreWriter::forgetProduct(const DirectoryHandle& store, const QString& productCode, QString* error)
{
    QString why;
    if (!MsiStoreFolder::stillHolds(store, &why)) {
        fail(error, QStringLiteral("cannot forget %1: %2").arg(productCode, why));
        return false;
    }
    // Its cached package, the original one under patches, and its patches'
    // copies go after the record: the record going is the removal's moment,
    // and a copy left by a process killed in between is named by nobody (the
    // next transaction sweeps it).
    QStringList packages;
    if (MsiProductStore::queryProductState(productCode) == 5)
        for (const auto& kv : ProfileIni::getSection(MsiProductStore::storeFile(), sectionOf(productCode)))
            if (kv.first.compare(QLatin1String("LocalPackage"), Qt::CaseInsensitive) == 0
                || kv.first.compare(QLatin1String("OriginalPackage"), Qt::CaseInsensitive) == 0
                || kv.first.startsWith(QLatin1String("Patch."), Qt::CaseInsensitive))
                packages << kv.second;
    if (!ProfileIni::deleteSection(MsiProductStore::storeFile(), sectionOf(productCode), error)) return false;
    for (const QString& package : packages) dropCachedPackage(store, package);
    return true;
}

QStringList MsiProductStoreWriter::productsUsingComponent(const QString& componentId, const QString& except)
{
    QStringList products;
    const QString file = MsiProductStore::storeFile();
    const QString key = QLatin1String("Component.") + componentId.trimmed();
    for (const QString& section : ProfileIni::getSectionNames(file)) {
        if (section.compare(sectionOf(except), Qt::CaseInsensitive) == 0) continue;
        for (const auto& kv : ProfileIni::getSection(file, section)) {
            if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
                products << section;
                break;
            }
        }
    }
    return products;
}
