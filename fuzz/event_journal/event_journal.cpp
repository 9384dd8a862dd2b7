// The event journal as the system-event watcher reads it: bytes that other
// programs append, cut into lines as they are read, each line an event whose
// provider is looked up. Whatever the bytes and however the reads cut them,
// the same lines come out, none longer than the limit.
#include "eventlog/EventJournalLines.h"
#include "eventlog/EventLogSubscription.h"

#include <QByteArrayList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype kLimit = 64;  // small, so that over-long lines are common

QByteArrayList read(const QByteArray& bytes, qsizetype piece) {
    EventJournalLines reader(kLimit);
    QByteArrayList lines;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        reader.append(bytes.constData() + at, std::min(piece, bytes.size() - at),
                      [&](const QByteArray& line) { lines.append(line); });
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the size of the reads.
    const qsizetype piece = 1 + data[0] % 17;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const QByteArrayList whole = read(bytes, bytes.size() + 1);
    if (read(bytes, piece) != whole) std::abort();
    for (const QByteArray& line : whole) {
        if (line.size() > kLimit || line.contains('\n')) std::abort();
        (void)EventLogSubscription::providerOf(QString::fromUtf8(line));
    }
    return 0;
}
