/*
 * Copies a crash dump into a folder that belongs to one user, so that this user can read it. The
 * dump is read into memory under the caller's own identity, the folders are made and checked, and
 * only then is the copy written under the user's identity. Errors come back as errno values.
 */
#include "crashdump/DumpHandOver.h"

#include "process/FileSystemIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A folder at path, made with mode when missing; false (error) for a link,
// something else than a folder, or a folder that neither the caller nor
// allowedOwner owns.
bool ensureFolder(const QByteArray& path, mode_t mode, uid_t allowedOwner, struct stat& info, int& error) {
    // An existing entry is no failure here; the checks below treat it just like a new folder.
    if (::mkdir(path.constData(), mode) != 0 && errno != EEXIST) {
        error = errno;
        return false;
    }
    // lstat does not follow a link, so a link to a folder fails the next check with ENOTDIR.
    if (::lstat(path.constData(), &info) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    // With allowedOwner 1000, a folder left by an earlier copy for user 1000 passes, while one
    // owned by 1001 gives EPERM.
    if (info.st_uid != ::geteuid() && info.st_uid != allowedOwner) {
        error = EPERM;
        return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Writes bytes to <folder>/<name> through a fresh temporary file and a rename.
bool writeCopy(const QString& folder, const QString& name, const QByteArray& bytes, int& error) {
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + name);
    // "a.txt" is written as ".a.txt.new" in the same folder, so the rename stays within one file
    // system and replaces the target in one step.
    const QByteArray temporary = QFile::encodeName(folder + QLatin1Char('/') + QLatin1Char('.') + name + QStringLiteral(".new"));
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Flushed before the rename, so the final name does not appear ahead of its contents.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    if (!written) error = errno ? errno : EIO;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        if (written) error = errno;
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

}  // namespace

bool DumpHandOver::copyForUser(const QString& dump, const UserAccount& account, const QString& parent, QString& copy,
                               int& error) {
    error = 0;
    QFile source(dump);
    if (!source.open(QIODevice::ReadOnly)) {
        error = source.exists() ? EACCES : ENOENT;
        return false;
    }
    if (source.size() > kMaxDumpBytes) {
        error = EFBIG;
        return false;
    }
    // The file may have grown since the size check. Asking for one byte more than the limit
    // exposes that: exactly kMaxDumpBytes passes, one more gives EFBIG.
    const QByteArray bytes = source.read(kMaxDumpBytes + 1);
    source.close();
    if (bytes.size() > kMaxDumpBytes) {
        error = EFBIG;
        return false;
    }

    // Makes only the folders above parent; parent itself is left to ensureFolder, which sets its
    // mode and checks its owner.
    QDir().mkpath(QFileInfo(parent).absolutePath());
    struct stat info {};
    const QByteArray parentPath = QFile::encodeName(parent);
    if (!ensureFolder(parentPath, 0711, ::geteuid(), info, error)) return false;
    // mkdir's mode is cut by the umask: 077 turns 0711 into 0700, and users could not pass
    // through. 0711 lets them enter their own folder without listing the others.
    if ((info.st_mode & 07777) != 0711 && ::chmod(parentPath.constData(), 0711) != 0) {
        error = errno;
        return false;
    }
    const QString folder = parent + QLatin1Char('/') + QString::number(account.uid);
    const QByteArray folderPath = QFile::encodeName(folder);
    // The user is accepted as owner because the folder already belongs to them from the second
    // copy on.
    if (!ensureFolder(folderPath, 0700, account.uid, info, error)) return false;
    // Made by the service: given to the user (the parent is the service's, so nobody swapped it meanwhile).
    if (info.st_uid != account.uid && ::lchown(folderPath.constData(), account.uid, account.gid) != 0) {
        error = errno;
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(folderPath.constData(), 0700) != 0) {
        error = errno;
        return false;
    }

    // From here to revert, files are made as the user, who may be unable to read the dump itself;
    // its bytes are already in memory.
    FileSystemIdentity asUser;
    if (!asUser.assume(account, error)) return false;
    const QString name = QFileInfo(dump).fileName();
    const bool ok = writeCopy(folder, name, bytes, error);
    int revertError = 0;
    // Comes before the result is looked at, so a failed copy also leaves the user's identity.
    asUser.revert(revertError);
    if (!ok) return false;
    copy = folder + QLatin1Char('/') + name;
    return true;
}
