/*
 * Converts text to and from UTF-16, UTF-8 and Latin-1 bytes, and reads and writes whole files of
 * them. Decoding first looks for a byte-order mark, which overrides the caller's default, then
 * converts what follows it and reports the encoding really used. Files are read in one piece and
 * passed to decode(); writing encodes the text first and hands the bytes to a save that replaces
 * the old file only at the end. Errors come back as a false result with an optional message.
 */
#include "encoding/Utf16Codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Callers may pass null when they do not want the message.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Code units of UTF-16 bytes in the given byte order; an odd last byte is dropped.
QString fromUtf16Bytes(const char* data, qsizetype size, bool littleEndian) {
    const qsizetype units = size / 2;
    QString text(units, Qt::Uninitialized);
    QChar* out = text.data();
    // Unsigned bytes are needed because a signed char such as 0xD8 would be extended with one bits
    // and spoil the code unit. In little-endian order 3D D8 gives 0x3D | (0xD8 << 8) = 0xD83D.
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    for (qsizetype i = 0; i < units; ++i) {
        const ushort lo = littleEndian ? bytes[2 * i] : bytes[2 * i + 1];
        const ushort hi = littleEndian ? bytes[2 * i + 1] : bytes[2 * i];
        out[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
    }
    return text;
}

QByteArray toUtf16Bytes(const QString& text, bool littleEndian, bool withBom) {
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    const auto put = [&bytes, littleEndian](ushort unit) {
        const char lo = static_cast<char>(unit & 0xFF);
        const char hi = static_cast<char>(unit >> 8);
        bytes.append(littleEndian ? lo : hi);
        bytes.append(littleEndian ? hi : lo);
    };
    // The mark goes through the same byte order as the text, so U+FEFF comes out as FF FE or as FE
    // FF.
    if (withBom) put(0xFEFF);
    for (const QChar c : text) put(c.unicode());
    return bytes;
}

}  // namespace

QByteArray Utf16Codec::encodeUtf16LE(const QString& text, bool withBom) { return toUtf16Bytes(text, true, withBom); }

QByteArray Utf16Codec::encode(const QString& text, Encoding encoding, bool withBom) {
    switch (encoding) {
        case Encoding::Utf16LE: return toUtf16Bytes(text, true, withBom);
        case Encoding::Utf16BE: return toUtf16Bytes(text, false, withBom);
        case Encoding::Latin1: return text.toLatin1();
        case Encoding::Utf8: break;
    }
    return withBom ? QByteArray("\xEF\xBB\xBF") + text.toUtf8() : text.toUtf8();
}

Utf16Codec::Decoded Utf16Codec::decode(const QByteArray& bytes, Encoding defaultEncoding) {
    Decoded out;
    qsizetype skip = 0;
    Encoding encoding = defaultEncoding;
    // The three marks start with different bytes, so the order of these tests does not matter.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = Encoding::Utf8;
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = Encoding::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = Encoding::Utf16BE;
        skip = 2;
    }
    out.hadBom = skip > 0;
    const char* data = bytes.constData() + skip;
    const qsizetype size = bytes.size() - skip;

    switch (encoding) {
        case Encoding::Utf16LE:
        case Encoding::Utf16BE:
            out.text = fromUtf16Bytes(data, size, encoding == Encoding::Utf16LE);
            // A UTF-16 mark is two bytes long, so skipping it does not change whether the count is
            // odd: FF FE 41 leaves one byte, hence no unit and truncated set.
            out.truncated = (size % 2) != 0;
            break;
        case Encoding::Latin1: out.text = QString::fromLatin1(data, size); break;
        case Encoding::Utf8: {
            // One mark is skipped above; a U+FEFF after it is text, as in UTF-16.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            out.text = decoder.decode(QByteArrayView(data, size));
            // The decoder converts when its result is assigned to out.text, so hasError() has a
            // meaning only after that line. A marked file keeps its replacement characters, since
            // the mark states that it is UTF-8.
            if (decoder.hasError() && !out.hadBom) {
                // Not UTF-8: an 8-bit file of the local code page.
                out.text = QString::fromLatin1(data, size);
                encoding = Encoding::Latin1;
            }
            break;
        }
    }
    // Stored last because the Latin-1 fallback may have changed it.
    out.encoding = encoding;
    return out;
}

bool Utf16Codec::readFile(const QString& path, Decoded& out, Encoding defaultEncoding, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Utf16Codec::readFile: cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so the error state must be checked or
    // part of a file could pass for the whole. Until then out is untouched.
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("Utf16Codec::readFile: cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    out = decode(bytes, defaultEncoding);
    return true;
}

bool Utf16Codec::writeFile(const QString& path, const QString& text, bool withBom, QString* error) {
    return writeBytesAtomically(path, encodeUtf16LE(text, withBom), error);
}

bool Utf16Codec::writeBytesAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // The absolute form gives mkpath() a folder even for a bare file name. A folder that already
    // exists counts as success.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("Utf16Codec::writeBytesAtomically: cannot create folder %1").arg(folder));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error,
                 QStringLiteral("Utf16Codec::writeBytesAtomically: cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    // commit() runs only after every byte was accepted; it is the step that puts the temporary
    // file in place of the old one.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error,
                 QStringLiteral("Utf16Codec::writeBytesAtomically: cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}
