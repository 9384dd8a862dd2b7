#include "IPCMessageCodec.h"

#include "IPCCipher.h"

#include <QStringList>
#include <QtEndian>

#include <array>
#include <cstring>

namespace {

const char kPadByte = 0x30;
const int kFrameMarkLength = 5;

// The text's UTF-16LE bytes at the start of a buffer of capacity bytes
// (at least twice the text's length); the rest is left for the caller.
// constData(), not utf16(): utf16() reallocates a literal's static data in
// place to add a terminator, which races when threads pack one string.
QByteArray utf16LeBytes(const QString& text, qsizetype capacity) {
    QByteArray bytes(capacity, Qt::Uninitialized);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(bytes.data(), text.constData(), static_cast<size_t>(text.size() * 2));
    } else {
        const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
        for (qsizetype i = 0; i < text.size(); ++i) qToLittleEndian<quint16>(units[i], bytes.data() + 2 * i);
    }
    return bytes;
}

QString fromUtf16LeBytes(const QByteArray& bytes, qsizetype length) {
    const qsizetype units = length / 2;  // an odd last byte is ignored
    QString text(units, Qt::Uninitialized);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(text.data(), bytes.constData(), static_cast<size_t>(units * 2));
    } else {
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 0; i < units; ++i) out[i] = qFromLittleEndian<quint16>(bytes.constData() + 2 * i);
    }
    return text;
}

// Standard Base64 with every character outside the alphabet ("=" included)
// skipped, as QByteArray::fromBase64 does by default, but table-driven: the
// decoding of large frames is on every packed message's path. Whenever no
// bits are pending, four alphabet characters in a row give three bytes at
// once; anything else goes character by character.
QByteArray fromBase64Lenient(const char* data, qsizetype size) {
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    QByteArray out(size * 3 / 4 + 3, Qt::Uninitialized);
    char* dest = out.data();
    quint32 bits = 0;
    int count = 0;
    qsizetype i = 0;
    while (i < size) {
        if (count == 0) {
            while (i + 4 <= size) {
                const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
                if ((a | b | c | d) < 0) break;
                const quint32 group = static_cast<quint32>(a) << 18 | static_cast<quint32>(b) << 12 |
                                      static_cast<quint32>(c) << 6 | static_cast<quint32>(d);
                dest[0] = static_cast<char>(group >> 16);
                dest[1] = static_cast<char>(group >> 8);
                dest[2] = static_cast<char>(group);
                dest += 3;
                i += 4;
            }
            if (i == size) break;
        }
        const int value = table[in[i++]];
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<quint32>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *dest++ = static_cast<char>(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    out.truncate(dest - out.data());
    return out;
}

// One segment of packed text: "[[[[[" (or any five characters) and Base64.
bool unpackSegment(const char* segment, qsizetype size, QString& text) {
    QByteArray plain;
    const qsizetype skip = qMin<qsizetype>(kFrameMarkLength, size);
    if (!IPCCipher::run(false, fromBase64Lenient(segment + skip, size - skip), plain)) return false;
    qsizetype length = plain.size();
    for (int stripped = 0; stripped < IPCCipher::kBlockSize - 1 && length > 0 && plain.at(length - 1) == kPadByte;
         ++stripped)
        --length;
    text = fromUtf16LeBytes(plain, length);
    return true;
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

bool packToBytes(const QString& plain, QByteArray& frame) {
    const qsizetype length = plain.size() * 2;
    const qsizetype padded = (length + IPCCipher::kBlockSize - 1) / IPCCipher::kBlockSize * IPCCipher::kBlockSize;
    QByteArray bytes = utf16LeBytes(plain, padded);
    memset(bytes.data() + length, kPadByte, static_cast<size_t>(padded - length));
    QByteArray cipher;
    if (!IPCCipher::run(true, bytes, cipher)) return false;
    frame.clear();
    frame.reserve((cipher.size() + 2) / 3 * 4 + 2 * kFrameMarkLength);
    frame.append(IPCMessageCodec::kFrameOpen).append(cipher.toBase64()).append(IPCMessageCodec::kFrameClose);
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
    packed.clear();
    QByteArray frame;
    if (!packToBytes(plain, frame)) return false;
    packed = QString::fromLatin1(frame);
    return true;
}

bool IPCMessageCodec::unpack(const QString& packed, QString& plain) {
    // Characters outside Latin-1 cannot be Base64; they are skipped like
    // any other character outside the alphabet.
    return unpackBytes(packed.toLatin1(), plain);
}

bool IPCMessageCodec::toWire(const QString& text, bool encrypt, QByteArray& bytes) {
    if (!encrypt) {
        bytes = text.toUtf8();
        return true;
    }
    return packToBytes(text, bytes);
}

bool IPCMessageCodec::fromWire(const QByteArray& unit, QString& text) {
    if (unit.startsWith(kFrameOpen)) return unpackBytes(unit, text);
    text = QString::fromUtf8(unit);
    return true;
}
