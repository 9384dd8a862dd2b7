#include "files/DirectoryTree.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void keepFirst(int& error, int value)
{
    if (error == 0) error = value;
}

// The names in the folder, read through a second descriptor of it.
bool listNames(const DirectoryHandle& folder, QStringList& names, int& error)
{
    const int fd = ::dup(folder.fd());
    if (fd < 0) {
        keepFirst(error, errno);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        keepFirst(error, errno);
        ::close(fd);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (DirectoryHandle::isPlainName(name)) names << name;
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        keepFirst(error, readError);
        return false;
    }
    return true;
}

bool removeIn(const DirectoryHandle& parent, const QString& name, dev_t device, int depthLeft, int& error);

bool emptyFolder(const DirectoryHandle& folder, dev_t device, int depthLeft, int& error)
{
    QStringList names;
    bool ok = listNames(folder, names, error);
    for (const QString& name : names)
        if (!removeIn(folder, name, device, depthLeft, error)) ok = false;
    return ok;
}

bool removeIn(const DirectoryHandle& parent, const QString& name, dev_t device, int depthLeft, int& error)
{
    struct stat info {};
    int err = 0;
    if (!parent.statEntry(name, info, err)) {
        if (err == ENOENT) return true;
        keepFirst(error, err);
        return false;
    }
    const QByteArray entry = QFile::encodeName(name);
    if (S_ISDIR(info.st_mode)) {
        if (info.st_dev != device) {
            keepFirst(error, EXDEV);
            return false;
        }
        if (depthLeft <= 0) {
            keepFirst(error, ELOOP);
            return false;
        }
        DirectoryHandle child = parent.openFolder(name, err);
        if (child.isValid()) {
            struct stat opened {};
            // The folder opened must be the one looked at: one swapped in
            // from elsewhere meanwhile is not emptied.
            if (!child.stat(opened, err) || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
                keepFirst(error, err ? err : EAGAIN);
                return false;
            }
            const bool emptied = emptyFolder(child, device, depthLeft - 1, error);
            if (::unlinkat(parent.fd(), entry.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) return emptied;
            keepFirst(error, errno);
            return false;
        }
        if (err == ENOENT) return true;
        // Not a folder any more (a link or file swapped in): it is removed as
        // what it now is, without being followed.
        if (err != ELOOP && err != ENOTDIR) {
            keepFirst(error, err);
            return false;
        }
    }
    if (::unlinkat(parent.fd(), entry.constData(), 0) == 0 || errno == ENOENT) return true;
    keepFirst(error, errno);
    return false;
}

}  // namespace

bool DirectoryTree::removeEntry(const DirectoryHandle& parent, const QString& name, int& error, int maxDepth)
{
    error = 0;
    struct stat info {};
    if (!parent.isValid() || !DirectoryHandle::isPlainName(name) || !parent.stat(info, error)) {
        keepFirst(error, parent.isValid() ? EINVAL : EBADF);
        return false;
    }
    return removeIn(parent, name, info.st_dev, maxDepth, error);
}

bool DirectoryTree::removeContents(const DirectoryHandle& folder, int& error, int maxDepth)
{
    error = 0;
    struct stat info {};
    if (!folder.isValid() || !folder.stat(info, error)) {
        keepFirst(error, EBADF);
        return false;
    }
    return emptyFolder(folder, info.st_dev, maxDepth, error);
}

bool DirectoryTree::removePath(const QString& path, int& error, int maxDepth)
{
    error = 0;
    QString place = path;
    while (place.size() > 1 && place.endsWith(QLatin1Char('/'))) place.chop(1);
    const int slash = place.lastIndexOf(QLatin1Char('/'));
    // Absolute, not "/" itself; "." and ".." steps are refused below.
    if (!place.startsWith(QLatin1Char('/')) || slash < 0 || slash == place.size() - 1) {
        error = EINVAL;
        return false;
    }
    const QString name = place.mid(slash + 1);
    const DirectoryHandle parent = DirectoryHandle::openStepwise(slash == 0 ? QStringLiteral("/") : place.left(slash), error);
    if (!parent.isValid()) {
        if (error != ENOENT) return false;
        error = 0;
        return true;
    }
    return removeEntry(parent, name, error, maxDepth);
}
