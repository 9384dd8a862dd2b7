/*
 * Reads a whole file into memory under a size limit, judging the opened descriptor and not the
 * path. read gets the descriptor from open and passes it to readOpened, which owns it from then
 * on. The file type is checked first, then the reported size, then the count of bytes really read.
 * The caller's bytes are filled only on success and left empty otherwise.
 */
#include "files/BoundedFileReader.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void setWhy(QString* why, const QString& text) {
    if (why) *why = text;
}

// Closes the descriptor on each way out of readOpened; a copy would close it twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

int BoundedFileReader::open(const QString& path, Result& failure, QString* why) {
    setWhy(why, QString());
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, as building the message could change errno.
        const int error = errno;
        setWhy(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        // ENOTDIR means that a step of the path is no folder, so nothing can exist below it. ELOOP
        // is how O_NOFOLLOW reports a link.
        if (error == ENOENT || error == ENOTDIR)
            failure = Result::Missing;
        else
            failure = error == ELOOP ? Result::Refused : Result::Failed;
    }
    return fd;
}

BoundedFileReader::Result BoundedFileReader::read(const QString& path, qint64 maxBytes, QByteArray& bytes, QString* why) {
    bytes.clear();
    Result failure = Result::Failed;
    const int fd = open(path, failure, why);
    if (fd < 0) return failure;
    return readOpened(fd, path, maxBytes, bytes, why);
}

BoundedFileReader::Result BoundedFileReader::readOpened(int descriptor, const QString& path, qint64 maxBytes,
                                                        QByteArray& bytes, QString* why) {
    bytes.clear();
    setWhy(why, QString());
    const Descriptor fd(descriptor);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        setWhy(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return Result::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        setWhy(why, QStringLiteral("%1 is not a regular file").arg(path));
        return Result::Refused;
    }
    if (info.st_size > maxBytes) {
        setWhy(why, QStringLiteral("%1 holds %2 bytes, more than %3").arg(path).arg(info.st_size).arg(maxBytes));
        return Result::Refused;
    }
    // The file may grow while it is read: never more than the bound. The
    // buffer starts at the file's size and grows only if the file does.
    QByteArray buffer;
    // The extra byte leaves room to see the end: a 100-byte file gets 101, the first read can
    // bring 100 and the next finds the end without growing the buffer.
    buffer.resize(static_cast<qsizetype>(qMin<qint64>(info.st_size, maxBytes)) + 1);
    qint64 total = 0;
    while (total <= maxBytes) {
        // Growth stops one byte past the bound: with maxBytes 150, a full buffer of 101 becomes
        // 151, not 202. Reaching 151 bytes ends the loop and proves the file too large. There is
        // always room left here, so a read of 0 means the end of the file.
        if (total == buffer.size())
            buffer.resize(static_cast<qsizetype>(qMin<qint64>(2 * buffer.size(), maxBytes + 1)));
        const ssize_t got = ::read(fd.get(), buffer.data() + total, static_cast<size_t>(buffer.size() - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            setWhy(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return Result::Failed;
        }
        if (got == 0) break;
        total += got;
    }
    if (total > maxBytes) {
        setWhy(why, QStringLiteral("%1 grew beyond %2 bytes").arg(path).arg(maxBytes));
        return Result::Refused;
    }
    buffer.truncate(static_cast<qsizetype>(total));
    bytes = buffer;
    return Result::Read;
}
