#include "files/DirectoryHandle.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

QByteArray entryName(const QString& name) { return QFile::encodeName(name); }

}  // namespace

DirectoryHandle::~DirectoryHandle() { close(); }

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

void DirectoryHandle::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

DirectoryHandle DirectoryHandle::open(const QString& path, int& error) {
    error = 0;
    if (path.isEmpty() || path.contains(QChar(0))) {
        error = EINVAL;
        return DirectoryHandle();
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return DirectoryHandle();
    }
    return DirectoryHandle(fd, path);
}

DirectoryHandle DirectoryHandle::openStepwise(const QString& path, int& error) {
    error = 0;
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        error = EINVAL;
        return DirectoryHandle();
    }
    const QStringList steps = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (!isPlainName(step)) {
            error = EINVAL;
            return DirectoryHandle();
        }
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return DirectoryHandle();
    }
    for (int i = 0; i < steps.size(); ++i) {
        const QByteArray name = entryName(steps[i]);
        const bool last = i + 1 == steps.size();
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat info {};
            if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                if (info.st_uid == 0 && !last) next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                else errno = ELOOP;
            } else {
                errno = ENOTDIR;
            }
        }
        if (next < 0) {
            error = errno;
            ::close(fd);
            return DirectoryHandle();
        }
        ::close(fd);
        fd = next;
    }
    return DirectoryHandle(fd, path);
}

QString DirectoryHandle::pathOf(const QString& name) const {
    return m_path.endsWith(QLatin1Char('/')) ? m_path + name : m_path + QLatin1Char('/') + name;
}

bool DirectoryHandle::isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool DirectoryHandle::stat(struct stat& info, int& error) const {
    error = 0;
    if (m_fd < 0) {
        error = EBADF;
        return false;
    }
    if (::fstat(m_fd, &info) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool DirectoryHandle::statEntry(const QString& name, struct stat& info, int& error) const {
    error = 0;
    if (m_fd < 0 || !isPlainName(name)) {
        error = m_fd < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::fstatat(m_fd, entryName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool DirectoryHandle::exists(const QString& name) const {
    struct stat info {};
    int error = 0;
    return statEntry(name, info, error);
}

bool DirectoryHandle::makeFolder(const QString& name, mode_t mode, bool& created, int& error) const {
    created = false;
    error = 0;
    if (m_fd < 0 || !isPlainName(name)) {
        error = m_fd < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::mkdirat(m_fd, entryName(name).constData(), mode) == 0) {
        created = true;
        return true;
    }
    if (errno != EEXIST) {
        error = errno;
        return false;
    }
    return true;
}

DirectoryHandle DirectoryHandle::openFolder(const QString& name, int& error) const {
    error = 0;
    if (m_fd < 0 || !isPlainName(name)) {
        error = m_fd < 0 ? EBADF : EINVAL;
        return DirectoryHandle();
    }
    const int fd = ::openat(m_fd, entryName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return DirectoryHandle();
    }
    return DirectoryHandle(fd, pathOf(name));
}

int DirectoryHandle::openFile(const QString& name, int flags, mode_t mode, int& error) const {
    error = 0;
    if (m_fd < 0 || !isPlainName(name)) {
        error = m_fd < 0 ? EBADF : EINVAL;
        return -1;
    }
    const int fd = ::openat(m_fd, entryName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) error = errno;
    return fd;
}

bool DirectoryHandle::rename(const QString& from, const QString& to, int& error) const {
    error = 0;
    if (m_fd < 0 || !isPlainName(from) || !isPlainName(to)) {
        error = m_fd < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::renameat(m_fd, entryName(from).constData(), m_fd, entryName(to).constData()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool DirectoryHandle::removeFile(const QString& name, int& error) const {
    error = 0;
    if (m_fd < 0 || !isPlainName(name)) {
        error = m_fd < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::unlinkat(m_fd, entryName(name).constData(), 0) != 0 && errno != ENOENT) {
        error = errno;
        return false;
    }
    return true;
}
