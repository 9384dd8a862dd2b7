/*
 * Takes exclusive locks that block until granted and ties each to a FileLock object, which owns
 * the locked descriptor. Both lock functions open through openForLock and wait in flockRetrying.
 * m_fd is set only once the lock is held, so a failure returns an object with m_fd at -1 and
 * m_error filled.
 */
#include "filelock/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so callers use it before close, which could change the value.
QString systemError(const char* what, const QString& path) {
    return QStringLiteral("FileLock: %1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

int openForLock(const QString& path, bool* created) {
    const QByteArray native = QFile::encodeName(path);
    // Write access is required: an account that may not change the file must
    // not be able to hold its writers up either.
    int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // O_EXCL lets just one of several racing processes create the file, so created is true only
    // for the one that did.
    fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (created) *created = true;
        return fd;
    }
    // Another process created the file between the two opens; use that one and leave created
    // alone.
    if (errno == EEXIST) return ::open(native.constData(), O_RDWR | O_CLOEXEC);
    return fd;
}

int flockRetrying(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

FileLock::~FileLock() { unlock(); }

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(other.m_fd), m_created(other.m_created), m_error(std::move(other.m_error)) {
    // Otherwise the destructor of the moved-from object would close the descriptor and end the
    // lock.
    other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        m_fd = other.m_fd;
        m_created = other.m_created;
        m_error = std::move(other.m_error);
        other.m_fd = -1;
    }
    return *this;
}

void FileLock::unlock() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock FileLock::lockFile(const QString& lockPath) {
    FileLock lock;
    // A folder that cannot be made shows up as a failure of the open below.
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    const int fd = openForLock(lockPath, nullptr);
    if (fd < 0) {
        lock.m_error = systemError("cannot open", lockPath);
        return lock;
    }
    if (flockRetrying(fd) != 0) {
        lock.m_error = systemError("cannot lock", lockPath);
        ::close(fd);
        return lock;
    }
    lock.m_fd = fd;
    return lock;
}

FileLock FileLock::lockReplacedFile(const QString& path) {
    FileLock lock;
    const QByteArray native = QFile::encodeName(path);
    // A writer that replaced the file while we waited leaves us holding the
    // old inode; take the lock again on the file the path names now.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Starts afresh each round, so a file created and then replaced before the check does not
        // count as created.
        bool created = false;
        const int fd = openForLock(path, &created);
        if (fd < 0) {
            lock.m_error = systemError("cannot open", path);
            return lock;
        }
        if (flockRetrying(fd) != 0) {
            lock.m_error = systemError("cannot lock", path);
            ::close(fd);
            return lock;
        }
        struct stat held {
        }, current{};
        // Inode numbers are unique only within one device, so both are compared. Say the waiter
        // opened inode 10 and the holder renamed inode 11 over it: the lock on 10 is granted, the
        // path shows 11, and the next round opens 11. A path that has vanished fails the stat and
        // is tried again too.
        if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &current) == 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino) {
            lock.m_fd = fd;
            lock.m_created = created;
            return lock;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    lock.m_error = QStringLiteral("FileLock: %1 keeps being replaced").arg(path);
    return lock;
}
