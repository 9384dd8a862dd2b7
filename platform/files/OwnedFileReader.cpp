#include "files/OwnedFileReader.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

BoundedFileReader::Result OwnedFileReader::read(const QString& path, uid_t owner, qint64 maxBytes, QByteArray& bytes,
                                                QString* why) {
    bytes.clear();
    if (why) why->clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (why) *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        if (error == ENOENT || error == ENOTDIR) return BoundedFileReader::Result::Missing;
        return error == ELOOP ? BoundedFileReader::Result::Refused : BoundedFileReader::Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        if (why) *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return BoundedFileReader::Result::Failed;
    }
    if (info.st_uid != owner) {
        if (why) *why = QStringLiteral("%1 belongs to uid %2, not to uid %3").arg(path).arg(info.st_uid).arg(owner);
        ::close(fd);
        return BoundedFileReader::Result::Refused;
    }
    // Checks the kind and the size on the same descriptor, reads within the
    // bound and closes it.
    return BoundedFileReader::readOpened(fd, path, maxBytes, bytes, why);
}
