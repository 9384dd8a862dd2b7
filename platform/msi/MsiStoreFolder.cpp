#include "msi/MsiStoreFolder.h"

#include "files/FolderPath.h"
#include "files/OwnedFolder.h"
#include "msi/MsiProductStore.h"
#include "roots/KnownFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kFolderMode = 0755;
// Names tried for a staging folder before giving up.
constexpr int kStagingTries = 100;

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why the opened folder may not be trusted (a real folder of this account
// or root that no other account may write); empty when it may.
QString failureOf(const struct stat& info) { return OwnedFolder::failureOf(info, OwnedFolder::Access::OthersMayEnter); }

std::atomic<std::uint64_t> g_storeOpenings{0};

}  // namespace

DirectoryHandle MsiStoreFolder::openTrustedStep(const DirectoryHandle& parent, const QString& name, QString* error)
{
    setError(error, QString());
    int err = 0;
    if (!parent.isValid() || !DirectoryHandle::isPlainName(name)) {
        setError(error, QStringLiteral("no folder to make %1 in").arg(name));
        return DirectoryHandle();
    }
    // Installs of one process may start together: one at a time looks at the
    // step, so none moves aside a folder another just made.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool created = false;
        struct stat info {};
        QString failure;
        if (!parent.statEntry(name, info, err)) {
            if (err != ENOENT || !parent.makeFolder(name, kFolderMode, created, err)) {
                setError(error, QStringLiteral("cannot make %1: %2").arg(parent.pathOf(name), errnoText(err)));
                return DirectoryHandle();
            }
        }
        DirectoryHandle folder = parent.openFolder(name, err);
        if (folder.isValid()) {
            // The umask may have taken bits off a folder made here.
            if (created) ::fchmod(folder.fd(), kFolderMode);
            if (folder.stat(info, err)) failure = failureOf(info);
            else failure = errnoText(err);
            if (failure.isEmpty()) return folder;
        } else if (err == ELOOP || err == ENOTDIR) {
            failure = QStringLiteral("it is not a folder");
        } else {
            setError(error, QStringLiteral("cannot open %1: %2").arg(parent.pathOf(name), errnoText(err)));
            return DirectoryHandle();
        }
        if (attempt > 0) break;
        const QString aside = name + QStringLiteral(".untrusted-%1").arg(QDateTime::currentMSecsSinceEpoch());
        if (!parent.rename(name, aside, err)) {
            // Another installer moved it aside first: the next round makes it.
            if (err == ENOENT) continue;
            setError(error, QStringLiteral("%1 is not safe (%2) and cannot be moved aside: %3")
                                .arg(parent.pathOf(name), failure, errnoText(err)));
            return DirectoryHandle();
        }
    }
    setError(error, QStringLiteral("%1 cannot be made safe").arg(parent.pathOf(name)));
    return DirectoryHandle();
}

DirectoryHandle MsiStoreFolder::openStore(QString* error)
{
    ++g_storeOpenings;
    const QString base = QDir::cleanPath(QFileInfo(KnownFolders::commonAppData()).absoluteFilePath());
    const QString store = QDir::cleanPath(QFileInfo(MsiProductStore::storeFile()).absolutePath());
    int err = 0;
    DirectoryHandle folder = FolderPath::openOrMake(base, kFolderMode, err);
    if (!folder.isValid()) {
        setError(error, QStringLiteral("cannot open or make %1: %2").arg(base, errnoText(err)));
        return folder;
    }
    // The steps that are the store's own: "quillary/Installer".
    const QStringList steps = store.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        folder = openTrustedStep(folder, step, error);
        if (!folder.isValid()) break;
    }
    return folder;
}

DirectoryHandle MsiStoreFolder::openPackages(const DirectoryHandle& store, QString* error)
{
    return openTrustedStep(store, QStringLiteral("Packages"), error);
}

bool MsiStoreFolder::stillHolds(const DirectoryHandle& store, QString* error)
{
    setError(error, QString());
    int err = 0;
    struct stat held {};
    if (!store.isValid() || !store.stat(held, err)) {
        setError(error, QStringLiteral("no product store folder is open"));
        return false;
    }
    const QString path = QDir::cleanPath(QFileInfo(MsiProductStore::storeFile()).absolutePath());
    const DirectoryHandle now = DirectoryHandle::openStepwise(path, err);
    struct stat found {};
    if (!now.isValid() || !now.stat(found, err)) {
        setError(error, QStringLiteral("cannot open %1 again: %2").arg(path, errnoText(err)));
        return false;
    }
    if (found.st_dev != held.st_dev || found.st_ino != held.st_ino) {
        setError(error, QStringLiteral("%1 is no longer the folder opened as the product store").arg(path));
        return false;
    }
    return true;
}

std::uint64_t MsiStoreFolder::storeOpenings()
{
    return g_storeOpenings.load();
}

DirectoryHandle MsiStoreFolder::makeStaging(const DirectoryHandle& store, QString& name, QString* error)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int err = 0;
    for (int attempt = 0; attempt < kStagingTries; ++attempt) {
        QString candidate = QStringLiteral("staging-");
        for (int i = 0; i < 6; ++i) candidate += QLatin1Char(letters[QRandomGenerator::system()->bounded(62)]);
        bool created = false;
        if (!store.makeFolder(candidate, 0700, created, err)) break;
        if (!created) continue;  // the name is taken
        DirectoryHandle folder = store.openFolder(candidate, err);
        struct stat info {};
        if (folder.isValid() && folder.stat(info, err) && failureOf(info).isEmpty()) {
            ::fchmod(folder.fd(), 0700);
            name = candidate;
            return folder;
        }
        break;
    }
    setError(error, QStringLiteral("cannot make a staging folder in %1: %2").arg(store.path(), errnoText(err)));
    return DirectoryHandle();
}
