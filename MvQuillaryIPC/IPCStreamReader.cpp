#include "IPCStreamReader.h"

#include "IPCMessageCodec.h"

#include <cstring>
#include <limits>

namespace {

const int kFrameMark = 5;

bool isFiller(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// The index of the first '"' or '\\' in data[from, size), or size.
qsizetype nextQuoteOrBackslash(const char* data, qsizetype from, qsizetype size) {
    const void* quote = memchr(data + from, '"', static_cast<size_t>(size - from));
    const qsizetype end = quote ? static_cast<const char*>(quote) - data : size;
    const void* backslash = memchr(data + from, '\\', static_cast<size_t>(end - from));
    return backslash ? static_cast<const char*>(backslash) - data : end;
}

}  // namespace

IPCStreamReader::IPCStreamReader(qint64 maxBytes, bool unpackFrames)
    : m_maxBytes(maxBytes), m_unpackFrames(unpackFrames) {}

qint64 IPCStreamReader::buffered() const { return m_buffer.size() - m_start; }

qint64 IPCStreamReader::allocatedBytes() const {
    return m_buffer.capacity() + (m_unpackFrames && m_kind == Kind::Frame ? m_unpacker.heldBytes() : 0);
}

qint64 IPCStreamReader::heldBytes() const {
    return buffered() + (m_unpackFrames && m_kind == Kind::Frame ? m_unpacker.heldBytes() : 0);
}

void IPCStreamReader::compact() {
    if (m_start == 0) return;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
    } else if (m_start > 65536 || m_start * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_start);
    } else {
        return;
    }
    m_scan -= m_start;
    m_fed = qMax<qsizetype>(0, m_fed - m_start);
    m_start = 0;
}

void IPCStreamReader::shrink() {
    if (m_start == 0) return;
    if (m_start == m_buffer.size()) {
        m_buffer = QByteArray();
    } else {
        m_buffer.remove(0, m_start);
        if (m_buffer.capacity() > 2 * m_buffer.size() + 65536) m_buffer.squeeze();
    }
    m_scan -= m_start;
    m_fed = qMax<qsizetype>(0, m_fed - m_start);
    m_start = 0;
}

bool IPCStreamReader::append(const QByteArray& bytes) {
    if (buffered() + bytes.size() > m_maxBytes) return false;
    compact();
    m_buffer.append(bytes);
    return true;
}

QByteArray IPCStreamReader::take(qsizetype end, bool copy) {
    QByteArray unit = copy ? m_buffer.mid(m_start, end - m_start) : QByteArray();
    m_start = end;
    m_scan = end;
    m_kind = Kind::None;
    m_depth = 0;
    m_inString = false;
    m_escape = false;
    return unit;
}

void IPCStreamReader::feedFrame(qsizetype upTo) {
    if (upTo <= m_fed) return;
    m_unpacker.feed(m_buffer.constData() + m_fed, upTo - m_fed);
    m_fed = upTo;
}

bool IPCStreamReader::next(QByteArray& unit) {
    bool frame = false;
    return scan(unit, frame);
}

IPCStreamReader::Unit IPCStreamReader::nextText(QString& text) {
    QByteArray unit;
    bool frame = false;
    if (!scan(unit, frame)) return Unit::None;
    if (!frame) {
        text = QString::fromUtf8(unit);
        return Unit::Text;
    }
    const bool unpacked = m_unpackFrames ? m_unpacker.finish(text) : IPCMessageCodec::fromWire(unit, text);
    if (!unpacked) text.clear();
    return unpacked ? Unit::Frame : Unit::DamagedFrame;
}

// With unpackFrames, a frame comes out as an empty unit whose text m_unpacker
// holds.
bool IPCStreamReader::scan(QByteArray& unit, bool& frame) {
    frame = false;
    const qsizetype size = m_buffer.size();
    const char* data = m_buffer.constData();
    if (m_kind == Kind::None) {
        while (m_start < size && isFiller(data[m_start])) ++m_start;
        if (m_start == size) return false;
        m_scan = m_start;
        const char first = data[m_start];
        if (first == '[') {
            qsizetype marks = 0;
            while (marks < kFrameMark && m_start + marks < size && data[m_start + marks] == '[') ++marks;
            if (marks == size - m_start && marks < kFrameMark) return false;  // maybe a frame: wait
            m_kind = marks == kFrameMark ? Kind::Frame : Kind::Json;
            if (m_kind == Kind::Frame) {
                m_scan = m_start + kFrameMark;
                m_fed = m_scan;
                if (m_unpackFrames) m_unpacker.reset();
            }
        } else if (first == '{') {
            m_kind = Kind::Json;
        } else {
            qsizetype end = m_start + 1;
            while (end < size && data[end] != '{' && data[end] != '[') ++end;
            unit = take(end);
            return true;
        }
    }
    if (m_kind == Kind::Frame) {
        const qsizetype close = IPCMessageCodec::findFrameClose(m_buffer, m_scan);
        if (close == size) {
            m_scan = qMax(m_start + kFrameMark, size - (kFrameMark - 1));
            // Every byte before m_scan belongs to the frame's body.
            if (m_unpackFrames) feedFrame(m_scan);
            return false;
        }
        frame = true;
        if (m_unpackFrames) feedFrame(close);
        unit = take(close + kFrameMark, !m_unpackFrames);
        return true;
    }
    for (qsizetype i = m_scan; i < size; ++i) {
        if (m_inString) {
            if (m_escape) {
                m_escape = false;
                continue;
            }
            // Long strings are the bulk of large messages: jump to the next quote
            // or backslash instead of looking at every byte.
            i = nextQuoteOrBackslash(data, i, size);
            if (i == size) break;
            if (data[i] == '\\')
                m_escape = true;
            else
                m_inString = false;
            continue;
        }
        const char c = data[i];
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if ((c == '}' || c == ']') && --m_depth == 0) {
            unit = take(i + 1);
            return true;
        }
    }
    m_scan = size;
    return false;
}

QList<QByteArray> IPCStreamReader::split(const QByteArray& text) {
    IPCStreamReader reader(std::numeric_limits<qint64>::max());
    reader.append(text);
    QList<QByteArray> units;
    QByteArray unit;
    while (reader.next(unit)) units.append(unit);
    if (reader.buffered() > 0) {
        QByteArray rest = reader.m_buffer.mid(reader.m_start);
        if (!rest.trimmed().isEmpty()) units.append(rest);
    }
    return units;
}
