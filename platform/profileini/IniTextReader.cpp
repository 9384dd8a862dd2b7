#include "profileini/IniTextReader.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

// How many of the UTF-8 bytes can be decoded now: all but a character whose
// last bytes are still to be read. The cut falls before a byte that is no
// continuation byte, so decoding the two sides apart gives what decoding
// them together gives, errors included.
qsizetype completeUtf8(const char* data, qsizetype size) {
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, size); ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// Removes the first count elements by moving the rest to the front, so the
// buffer keeps its allocation for the next piece (removing from the front
// would only move the start, and the next growth would allocate anew).
template <typename Buffer>
void dropFront(Buffer& buffer, qsizetype count) {
    const qsizetype rest = buffer.size() - count;
    auto* const data = buffer.data();
    std::memmove(data, data + count, size_t(rest) * sizeof(*data));
    buffer.truncate(rest);
}

}  // namespace

IniTextReader::IniTextReader(const QString& path, qsizetype pieceBytes)
    : m_file(path), m_pieceBytes(std::max<qsizetype>(4, pieceBytes)) {}

bool IniTextReader::laterBytesMatter() const {
    return m_latin1Fallback && m_encoding == Utf16Codec::Encoding::Utf8;
}

bool IniTextReader::start() {
    // Pieces are read straight into m_raw, without the device's own buffer.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    m_fileSize = m_file.size();
    // The mark is read from the first bytes, as Utf16Codec::decode reads it.
    while (m_raw.size() < 3 && !m_atEnd)
        if (readPiece() == Step::Failed) return false;
    if (m_raw.startsWith("\xEF\xBB\xBF")) {
        m_hadBom = true;
        dropFront(m_raw, 3);
    } else if (m_raw.startsWith("\xFF\xFE")) {
        m_encoding = Utf16Codec::Encoding::Utf16LE;
        m_hadBom = true;
        dropFront(m_raw, 2);
    } else if (m_raw.startsWith("\xFE\xFF")) {
        m_encoding = Utf16Codec::Encoding::Utf16BE;
        m_hadBom = true;
        dropFront(m_raw, 2);
    } else {
        m_latin1Fallback = true;
    }
    return true;
}

IniTextReader::Step IniTextReader::readPiece() {
    if (m_atEnd) return Step::End;
    const qsizetype held = m_raw.size();
    m_raw.resize(held + m_pieceBytes);
    const qint64 got = m_file.read(m_raw.data() + held, m_pieceBytes);
    if (got < 0) {
        m_failed = true;
        return Step::Failed;
    }
    m_raw.resize(held + got);
    m_bytesRead += got;
    if (got == 0) m_atEnd = true;
    return Step::Text;
}

IniTextReader::Step IniTextReader::decodeRaw() {
    // Before the mark is known (start()), nothing is decoded.
    qsizetype usable = m_raw.size();
    if (!m_atEnd) {
        switch (m_encoding) {
            case Utf16Codec::Encoding::Utf16LE:
            case Utf16Codec::Encoding::Utf16BE: usable &= ~qsizetype(1); break;
            case Utf16Codec::Encoding::Utf8: usable = completeUtf8(m_raw.constData(), usable); break;
            case Utf16Codec::Encoding::Latin1: break;
        }
    }
    const char* data = m_raw.constData();
    const qsizetype old = m_text.size();
    switch (m_encoding) {
        case Utf16Codec::Encoding::Utf16LE:
        case Utf16Codec::Encoding::Utf16BE: {
            // An odd last byte of the file is dropped, as whole decoding drops it.
            const qsizetype units = usable / 2;
            const bool little = m_encoding == Utf16Codec::Encoding::Utf16LE;
            m_text.resize(old + units);
            char16_t* out = reinterpret_cast<char16_t*>(m_text.data()) + old;
            const auto* bytes = reinterpret_cast<const unsigned char*>(data);
            for (qsizetype i = 0; i < units; ++i) {
                const unsigned lo = little ? bytes[2 * i] : bytes[2 * i + 1];
                const unsigned hi = little ? bytes[2 * i + 1] : bytes[2 * i];
                out[i] = char16_t(lo | (hi << 8));
            }
            break;
        }
        case Utf16Codec::Encoding::Latin1: m_text.append(QLatin1StringView(data, usable)); break;
        case Utf16Codec::Encoding::Utf8: {
            // A mark after the skipped one is text, as in whole decoding.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            m_text.resize(old + decoder.requiredSpace(usable));
            QChar* const begin = m_text.data();
            QChar* const end = decoder.appendToBuffer(begin + old, QByteArrayView(data, usable));
            m_text.truncate(end - begin);
            if (decoder.hasError()) {
                if (m_latin1Fallback) return restart(Utf16Codec::Encoding::Latin1);
                // A marked file keeps its replacement characters: decoded
                // whole, as whole decoding places them.
                return restart(Utf16Codec::Encoding::Utf8);
            }
            break;
        }
    }
    dropFront(m_raw, usable);
    return Step::Text;
}

IniTextReader::Step IniTextReader::restart(Utf16Codec::Encoding encoding) {
    m_raw.clear();
    m_text.clear();
    m_handedOut = 0;
    m_scanFrom = 0;
    m_atEnd = false;
    m_bytesRead = 0;
    m_latin1Fallback = false;
    if (!m_file.seek(0)) {
        m_failed = true;
        return Step::Failed;
    }
    if (encoding == Utf16Codec::Encoding::Latin1) {
        m_encoding = Utf16Codec::Encoding::Latin1;
        return Step::Restart;
    }
    const QByteArray bytes = m_file.readAll();
    if (m_file.error() != QFileDevice::NoError) {
        m_failed = true;
        return Step::Failed;
    }
    m_bytesRead = bytes.size();
    m_text = Utf16Codec::decode(bytes).text;
    m_atEnd = true;
    return Step::Restart;
}

IniTextReader::Step IniTextReader::next(QStringView& block) {
    if (!m_started) {
        m_started = true;
        if (!start()) m_failed = true;
    }
    if (m_failed) return Step::Failed;
    if (m_handedOut > 0) {
        dropFront(m_text, m_handedOut);
        m_scanFrom = std::max<qsizetype>(0, m_scanFrom - m_handedOut);
        m_handedOut = 0;
    }
    for (;;) {
        // The end of the last complete line: after an LF, or after a CR
        // whose next character is known (CR LF is one ending).
        const char16_t* const text = reinterpret_cast<const char16_t*>(m_text.constData());
        const qsizetype size = m_text.size();
        qsizetype complete = 0;
        for (qsizetype i = size - 1; i >= m_scanFrom && complete == 0; --i) {
            if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 < size || m_atEnd))) complete = i + 1;
        }
        if (m_atEnd && m_raw.isEmpty()) complete = size;
        if (complete > 0) {
            block = QStringView(text, complete);
            m_handedOut = complete;
            m_scanFrom = complete;
            return Step::Text;
        }
        if (m_atEnd && m_raw.isEmpty()) return Step::End;
        m_scanFrom = std::max<qsizetype>(0, size - 1);
        Step step = readPiece();
        if (step == Step::Text || step == Step::End) step = decodeRaw();
        if (step == Step::Restart) return step;
        if (step == Step::Failed) return step;
    }
}
