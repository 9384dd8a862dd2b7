#include "IPCMessageCodec.h"

#include "IPCCipher.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace {

const char kPadByte = 0x30;
const int kFrameMarkLength = 5;

QByteArray utf16LeBytes(const QString& text) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        memcpy(bytes.data(), text.utf16(), static_cast<size_t>(bytes.size()));
    } else {
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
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

// One piece of packed text: "[[[[[" (or any five characters) and Base64.
bool unpackPiece(const QByteArray& piece, QString& text) {
    QByteArray plain;
    if (!IPCCipher::run(false, QByteArray::fromBase64(piece.mid(kFrameMarkLength)), plain)) return false;
    qsizetype length = plain.size();
    for (int stripped = 0; stripped < IPCCipher::kBlockSize - 1 && length > 0 && plain.at(length - 1) == kPadByte;
         ++stripped)
        --length;
    text = fromUtf16LeBytes(plain, length);
    return true;
}

bool unpackBytes(const QByteArray& packed, QString& plain) {
    plain.clear();
    const QByteArray close(IPCMessageCodec::kFrameClose);
    qsizetype from = 0;
    while (from < packed.size()) {
        qsizetype end = packed.indexOf(close, from);
        if (end < 0) end = packed.size();
        if (end > from) {  // empty pieces are dropped
            QString text;
            if (!unpackPiece(packed.mid(from, end - from), text)) return false;
            plain += text;
        }
        from = end + close.size();
    }
    return true;
}

bool packToBytes(const QString& plain, QByteArray& frame) {
    QByteArray bytes = utf16LeBytes(plain);
    const qsizetype padded = (bytes.size() + IPCCipher::kBlockSize - 1) / IPCCipher::kBlockSize * IPCCipher::kBlockSize;
    bytes.append(padded - bytes.size(), kPadByte);
    QByteArray cipher;
    if (!IPCCipher::run(true, bytes, cipher)) return false;
    frame.clear();
    frame.reserve(cipher.size() * 4 / 3 + 16);
    frame.append(IPCMessageCodec::kFrameOpen).append(cipher.toBase64()).append(IPCMessageCodec::kFrameClose);
    return true;
}

}  // namespace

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
