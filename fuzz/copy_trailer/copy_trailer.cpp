// The per-user proxy's share copy resuming from a partial file it finds
// (left by a stopped copy, or put there by anyone who can write the target
// folder): the 8-byte count at its end says how much is already copied.
// Input: two bytes giving the source's length (little-endian, cut to what
// there is), the source's bytes, then the partial file's bytes (none: no
// partial file when the flag bit 0x8000 of the length is set).
#include "FileCopy.h"
#include "FuzzInput.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned header = unsigned(data[0]) | unsigned(data[1]) << 8;
    const bool withPartial = (header & 0x8000u) == 0;
    const size_t sourceSize = std::min<size_t>(header & 0x7FFFu, size - 2);
    const QByteArray source(reinterpret_cast<const char*>(data + 2), qsizetype(sourceSize));
    const QByteArray found(reinterpret_cast<const char*>(data + 2 + sourceSize), qsizetype(size - 2 - sourceSize));

    const QString sourcePath = FuzzInput::scratchFile("source.bin");
    const QString target = FuzzInput::scratchFile("copy/target.bin");
    write(sourcePath, source);
    QFile::remove(target);
    QFile::remove(FileCopy::partialPathOf(target));
    QDir().mkpath(FuzzInput::scratchFile("copy"));
    if (withPartial) write(FileCopy::partialPathOf(target), found);

    // What a resume trusts: the count of a partial file no longer than this
    // copy needs, when it lies within both the data and the source.
    const qint64 total = source.size();
    const qint64 partialSize = withPartial ? found.size() : 0;
    qint64 start = partialSize > 0 && partialSize <= total + FileCopy::kTrailerSize && partialSize >= FileCopy::kTrailerSize
                       ? FileCopy::trailerValue(found.right(FileCopy::kTrailerSize))
                       : 0;
    if (start < 0 || start > total || start > partialSize - FileCopy::kTrailerSize) start = 0;

    bool succeeded = false;
    FileCopy copy(sourcePath, target);
    QObject::connect(&copy, &FileCopy::finished, [&](bool ok) { succeeded = ok; });
    copy.copy();
    if (!succeeded) std::abort();  // a plain file into a folder of its own always copies
    const QByteArray result = readAll(target);
    if (result.size() != total) std::abort();
    if (result.mid(start) != source.mid(start)) std::abort();
    if (result.left(start) != found.left(start)) std::abort();
    if (QFile::exists(FileCopy::partialPathOf(target))) std::abort();
    if (FileCopy::trailerValue(FileCopy::trailerBytes(start)) != start) std::abort();
    return 0;
}
