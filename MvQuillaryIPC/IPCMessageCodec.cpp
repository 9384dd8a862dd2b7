#include "IPCMessageCodec.h"

#include "IPCBase64.h"
#include "IPCCipher.h"
#include "IPCFrameUnpacker.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

const char kPadByte = 0x30;
const int kFrameMarkLength = 5;

// Writes the UTF-16LE bytes of text[from, from + units) at out.
// constData(), not utf16(): utf16() reallocates a literal's static data in
// place to add a terminator, which races when threads pack one string.
void utf16LeBytes(const QString& text, qsizetype from, qsizetype units, char* out) {
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(out, text.constData() + from, static_cast<size_t>(units * 2));
    } else {
        const char16_t* source = reinterpret_cast<const char16_t*>(text.constData()) + from;
        for (qsizetype i = 0; i < units; ++i) qToLittleEndian<quint16>(source[i], out + 2 * i);
    }
}

// Packs plain, pieceBytes of its padded UTF-16LE bytes (a multiple of 24) at
// a time: each piece is enciphered in place, continuing the chain, and
// Base64-encoded into a piece of the frame, which goes to sink at once. The
// first piece starts with the frame's opening mark, the last ends with its
// closing one.
template <typename Sink>
void packPieces(const QString& plain, qsizetype pieceBytes, Sink&& sink) {
    const qsizetype length = plain.size() * 2;
    const qsizetype padded = (length + IPCCipher::kBlockSize - 1) / IPCCipher::kBlockSize * IPCCipher::kBlockSize;
    IPCCipher::Chain chain(true);
    QByteArray block(qMin(pieceBytes, padded), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    qsizetype at = 0;
    do {
        const qsizetype size = qMin(pieceBytes, padded - at);
        const qsizetype text = qBound<qsizetype>(0, length - at, size);
        utf16LeBytes(plain, at / 2, text / 2, block.data());
        memset(block.data() + text, kPadByte, static_cast<size_t>(size - text));
        chain.run(bytes, bytes, size);
        const bool first = at == 0;
        at += size;
        const bool last = at == padded;
        QByteArray piece((first ? kFrameMarkLength : 0) + IPCBase64::encodedSize(size) + (last ? kFrameMarkLength : 0),
                         Qt::Uninitialized);
        char* out = piece.data();
        if (first) {
            memcpy(out, IPCMessageCodec::kFrameOpen, kFrameMarkLength);
            out += kFrameMarkLength;
        }
        IPCBase64::encode(bytes, size, out);
        if (last) memcpy(out + IPCBase64::encodedSize(size), IPCMessageCodec::kFrameClose, kFrameMarkLength);
        sink(piece);
    } while (at < padded);
}

QByteArray packToBytes(const QString& plain) {
    QByteArray frame;
    packPieces(plain, std::numeric_limits<qsizetype>::max() / 2, [&frame](QByteArray& piece) { frame.swap(piece); });
    return frame;
}

// One segment of packed text: "[[[[[" (or any five characters) and Base64.
bool unpackSegment(const char* segment, qsizetype size, QString& text) {
    IPCFrameUnpacker unpacker;
    const qsizetype skip = qMin<qsizetype>(kFrameMarkLength, size);
    unpacker.feed(segment + skip, size - skip);
    return unpacker.finish(text);
}

bool unpackBytes(const QByteArray& packed, QString& plain) {
    plain.clear();
    const char* data = packed.constData();
    qsizetype from = 0;
    while (from < packed.size()) {
        const qsizetype end = IPCMessageCodec::findFrameClose(packed, from);
        if (end > from) {  // empty segments are dropped
            QString text;
            if (!unpackSegment(data + from, end - from, text)) return false;
            if (plain.isEmpty())
                plain = text;
            else
                plain += text;
        }
        from = end + kFrameMarkLength;
    }
    return true;
}

}  // namespace

qsizetype IPCMessageCodec::findFrameClose(const QByteArray& bytes, qsizetype from) {
    // Base64 never holds ']', so memchr leaps over a frame's body to its close.
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    const qsizetype mark = sizeof(kFrameClose) - 1;
    while (from < size) {
        const void* hit = memchr(data + from, ']', static_cast<size_t>(size - from));
        if (!hit) break;
        const qsizetype at = static_cast<const char*>(hit) - data;
        if (at + mark > size) break;
        if (memcmp(data + at, kFrameClose, static_cast<size_t>(mark)) == 0) return at;
        from = at + 1;
    }
    return size;
}

bool IPCMessageCodec::pack(const QString& plain, QString& packed) {
    packed = QString::fromLatin1(packToBytes(plain));
    return true;
}

bool IPCMessageCodec::unpack(const QString& packed, QString& plain) {
    // Characters outside Latin-1 cannot be Base64; they are skipped like
    // any other character outside the alphabet.
    return unpackBytes(packed.toLatin1(), plain);
}

bool IPCMessageCodec::toWire(const QString& text, bool encrypt, QByteArray& bytes) {
    bytes = encrypt ? packToBytes(text) : text.toUtf8();
    return true;
}

bool IPCMessageCodec::toWire(const QString& text, bool encrypt, const std::function<void(const QByteArray&)>& sink) {
    if (!encrypt)
        sink(text.toUtf8());
    else
        packPieces(text, kPiecePlainBytes, [&sink](const QByteArray& piece) { sink(piece); });
    return true;
}

bool IPCMessageCodec::fromWire(const QByteArray& unit, QString& text) {
    if (unit.startsWith(kFrameOpen)) return unpackBytes(unit, text);
    text = QString::fromUtf8(unit);
    return true;
}
