#include "FileCopyLockedFile.h"

#include "Logging.h"

#include <QFile>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool notOpen(const char* operation) {
    QYLOG(DEBUG, QStringLiteral("FileCopy::LockedFile::%1, file is not opened.").arg(QLatin1String(operation)));
    return false;
}

}  // namespace

FileCopy::LockedFile::LockedFile(const QString& path) : m_path(path) {}

FileCopy::LockedFile::~LockedFile() { close(); }

bool FileCopy::LockedFile::open() {
    close();
    const QByteArray path = QFile::encodeName(m_path);
    // Non-blocking only so that a FIFO put in its place cannot hold the open up.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_position = 0;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

qint64 FileCopy::LockedFile::size() {
    if (!isOpen()) {
        notOpen("size");
        return -1;
    }
    struct stat st {};
    return fstat(m_fd, &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
}

bool FileCopy::LockedFile::seek(qint64 position) {
    if (!isOpen()) return notOpen("seek");
    if (position < 0 || lseek(m_fd, position, SEEK_SET) < 0) return false;
    m_position = position;
    return true;
}

bool FileCopy::LockedFile::read(char* buffer, qint64 count, qint64& read) {
    read = 0;
    if (!isOpen()) return notOpen("read");
    while (read < count) {
        const ssize_t n = ::read(m_fd, buffer + read, size_t(count - read));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        read += n;
    }
    m_position += read;
    return true;
}

bool FileCopy::LockedFile::write(const char* buffer, qint64 count, qint64& written) {
    written = 0;
    if (!isOpen()) return notOpen("write");
    while (written < count) {
        const ssize_t n = ::write(m_fd, buffer + written, size_t(count - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    m_position += written;
    return written == count;
}

bool FileCopy::LockedFile::flush() {
    if (!isOpen()) return notOpen("flush");
    return fdatasync(m_fd) == 0;
}

bool FileCopy::LockedFile::resize(qint64 length) {
    if (!isOpen()) return notOpen("resize");
    if (!seek(length)) return false;
    int rc;
    do {
        rc = ftruncate(m_fd, length);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void FileCopy::LockedFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool FileCopy::LockedFile::rename(const QString& newPath) {
    if (isOpen()) return false;
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(newPath);
    struct stat st {};
    if (lstat(from.constData(), &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode) return false;
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: a new link fails as well when the name is taken.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}
