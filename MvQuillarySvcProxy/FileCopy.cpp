#include "FileCopy.h"

#include "FileCopyLockedFile.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Reads count bytes of fd at offset (fewer only at its end); -1 on failure.
qint64 readAt(int fd, char* buffer, qint64 count, qint64 offset) {
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, buffer + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

FileCopy::FileCopy(const QString& source, const QString& target, QObject* parent)
    : QObject(parent), m_source(source), m_target(target), m_partialPath(partialPathOf(target)) {}

qint64 FileCopy::trailerValue(const QByteArray& bytes) {
    if (bytes.size() != kTrailerSize) return 0;
    quint64 value = 0;
    for (int i = kTrailerSize - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(i));
    return static_cast<qint64>(value);
}

QByteArray FileCopy::trailerBytes(qint64 value) {
    QByteArray bytes(kTrailerSize, '\0');
    for (int i = 0; i < kTrailerSize; ++i) bytes[i] = char((quint64(value) >> (8 * i)) & 0xFFu);
    return bytes;
}

bool FileCopy::makeTargetFolder() {
    const QString folder = QFileInfo(m_partialPath).absolutePath();
    return QFileInfo::exists(folder) || QDir().mkpath(folder);
}

qint64 FileCopy::readTrailer(LockedFile& partial) {
    const qint64 size = partial.size();
    if (size < kTrailerSize || !partial.seek(size - kTrailerSize)) return 0;
    QByteArray bytes(kTrailerSize, '\0');
    qint64 read = 0;
    if (!partial.read(bytes.data(), kTrailerSize, read) || read != kTrailerSize) return 0;
    return trailerValue(bytes);
}

bool FileCopy::writeTrailer(LockedFile& partial, qint64 value) {
    const qint64 size = partial.size();
    if (size < kTrailerSize || !partial.seek(size - kTrailerSize)) return false;
    const QByteArray bytes = trailerBytes(value);
    qint64 written = 0;
    return partial.write(bytes.constData(), kTrailerSize, written);
}

// Makes the partial file total+8 bytes long with a trailer that a resume can
// trust, and sets the offset to it. A count that lies beyond the data or the
// source, or a file longer than this source needs (an earlier, larger
// source), starts the copy afresh.
bool FileCopy::reserve(LockedFile& partial) {
    const qint64 total = m_total.load();
    const qint64 size = partial.size();
    if (size < 0) return false;
    const qint64 reserved = total + kTrailerSize;
    qint64 start = size > 0 && size <= reserved ? readTrailer(partial) : 0;
    if (start < 0 || start > total || start > size - kTrailerSize) start = 0;
    if (size != reserved && !partial.resize(reserved)) return false;
    if (!writeTrailer(partial, start)) return false;
    m_offset.store(start);
    return true;
}

bool FileCopy::copyChunks(int source, LockedFile& partial, bool& cancelled) {
    const qint64 total = m_total.load();
    std::vector<char> buffer(static_cast<size_t>(kChunkSize));
    qint64 offset = m_offset.load();
    while (offset < total) {
        emit progress(offset, total);
        const qint64 wanted = qMin(kChunkSize, total - offset);
        const qint64 got = readAt(source, buffer.data(), wanted, offset);
        if (got <= 0) {
            // The source shrank (or cannot be read) since its size was taken.
            QYLOG(ERROR, QStringLiteral("FileCopy::copy: reading the source failed at %1 of %2").arg(offset).arg(total));
            return false;
        }
        qint64 written = 0;
        if (!partial.seek(offset) || !partial.write(buffer.data(), got, written) || !partial.flush()) {
            // The trailer still holds the last count that was stored whole.
            QYLOG(ERROR, QStringLiteral("FileCopy::copy: writing the partial file failed at %1 (%2 of %3 bytes)")
                             .arg(offset)
                             .arg(written)
                             .arg(got));
            return false;
        }
        offset += got;
        if (!writeTrailer(partial, offset)) {
            QYLOG(ERROR, QStringLiteral("FileCopy::copy: writing the trailer failed at %1").arg(offset));
            return false;
        }
        m_offset.store(offset);
        if (m_cancel.load()) {
            cancelled = true;
            return true;
        }
    }
    return true;
}

void FileCopy::copy() {
    QYLOG(TRACE, QStringLiteral("FileCopy::copy %1 to %2").arg(m_source, m_target));
    const int source = ::open(QFile::encodeName(m_source).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (source < 0 || fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (source >= 0) ::close(source);
        emit error(SourceUnreadable);
        emit finished(false);
        return;
    }
    LockedFile partial(m_partialPath);
    if (!makeTargetFolder() || !partial.open()) {
        ::close(source);
        emit error(PartialUnusable);
        emit finished(false);
        return;
    }
    m_total.store(static_cast<qint64>(st.st_size));
    if (!reserve(partial)) {
        QYLOG(ERROR, QStringLiteral("FileCopy::copy: cannot reserve %1 bytes in %2").arg(m_total.load()).arg(m_partialPath));
        ::close(source);
        partial.close();
        emit finished(false);
        return;
    }
    if (m_offset.load() != 0) QYLOG(TRACE, QStringLiteral("FileCopy::copy _offset:%1").arg(m_offset.load()));
    bool cancelled = false;
    const bool copied = copyChunks(source, partial, cancelled);
    ::close(source);
    bool succeeded = copied && !cancelled;
    if (succeeded) {
        const qint64 total = m_total.load();
        succeeded = partial.resize(total) && partial.flush();
        partial.close();
        if (!succeeded || !partial.rename(m_target)) {
            QYLOG(ERROR, QStringLiteral("Download::onCopyFinished: Failed to rename %1").arg(m_partialPath));
            // Put the trailer back: a later run finds the copy complete and only renames.
            if (partial.open() && partial.resize(total + kTrailerSize)) writeTrailer(partial, total);
            succeeded = false;
        }
    }
    partial.close();
    emit finished(succeeded);
}
