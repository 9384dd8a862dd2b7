#include "UploadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

UploadFile::Status UploadFile::read(int folderFd, const std::string& name, std::int64_t maxBytes) {
    m_content.clear();
    m_error = 0;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return m_error == ENOENT ? Status::Missing : Status::Unreadable;
    }
    struct stat info {};
    // A file with another name elsewhere (a hard link planted in the folder)
    // may be another account's: it is neither sent nor deleted.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        m_error = errno ? errno : EINVAL;
        ::close(fd);
        return Status::Unreadable;
    }
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_size = info.st_size;
    m_writeSeconds = info.st_mtim.tv_sec;
    m_writeNanos = info.st_mtim.tv_nsec;
    if (info.st_size > maxBytes) {
        ::close(fd);
        return Status::TooLarge;
    }
    m_content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            m_error = errno;
            m_content.clear();
            ::close(fd);
            return Status::Unreadable;
        }
        if (got == 0) break;
        m_content.append(buffer, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(m_content.size()) > maxBytes) {  // grew while it was read
            m_content.clear();
            ::close(fd);
            return Status::TooLarge;
        }
    }
    ::close(fd);
    return Status::Read;
}

bool UploadFile::unchangedAt(int folderFd, const std::string& name) const {
    struct stat info {};
    return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == m_device && info.st_ino == m_inode &&
           info.st_size == static_cast<off_t>(m_content.size()) && info.st_mtim.tv_sec == m_writeSeconds &&
           info.st_mtim.tv_nsec == m_writeNanos;
}
