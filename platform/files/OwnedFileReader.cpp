#include "files/OwnedFileReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

BoundedFileReader::Result OwnedFileReader::read(const QString& path, uid_t owner, qint64 maxBytes, QByteArray& bytes,
                                                QString* why) {
    bytes.clear();
    BoundedFileReader::Result failure = BoundedFileReader::Result::Failed;
    const int fd = BoundedFileReader::open(path, failure, why);
    if (fd < 0) return failure;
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
