#pragma once

#include <QtGlobal>

#include <cstdint>

// A read-only window on bytes with bounds-checked little- or big-endian
// reads: every read says whether the bytes were there, so parsers of
// untrusted files never read past the end. Does not own the bytes.
class ByteView {
public:
    ByteView() = default;
    ByteView(const uchar* data, qint64 size) : m_data(data), m_size(data && size > 0 ? size : 0) {}

    qint64 size() const { return m_size; }
    const uchar* data() const { return m_data; }
    // True when [offset, offset + count) lies inside the view.
    bool has(qint64 offset, qint64 count) const {
        return offset >= 0 && count >= 0 && offset <= m_size && count <= m_size - offset;
    }
    // The part [offset, offset + count) clipped to the view; empty when offset is outside.
    ByteView sub(qint64 offset, qint64 count) const {
        if (offset < 0 || offset > m_size || count < 0) return ByteView();
        return ByteView(m_data + offset, qMin(count, m_size - offset));
    }
    bool u8(qint64 offset, uint8_t& value) const {
        if (!has(offset, 1)) return false;
        value = m_data[offset];
        return true;
    }
    bool u16(qint64 offset, uint16_t& value, bool bigEndian = false) const {
        uint64_t v = 0;
        if (!read(offset, 2, bigEndian, v)) return false;
        value = static_cast<uint16_t>(v);
        return true;
    }
    bool u32(qint64 offset, uint32_t& value, bool bigEndian = false) const {
        uint64_t v = 0;
        if (!read(offset, 4, bigEndian, v)) return false;
        value = static_cast<uint32_t>(v);
        return true;
    }
    bool u64(qint64 offset, uint64_t& value, bool bigEndian = false) const { return read(offset, 8, bigEndian, value); }

private:
    bool read(qint64 offset, int count, bool bigEndian, uint64_t& value) const {
        if (!has(offset, count)) return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            const uint64_t byte = m_data[offset + (bigEndian ? i : count - 1 - i)];
            value = (value << 8) | byte;
        }
        return true;
    }

    const uchar* m_data = nullptr;
    qint64 m_size = 0;
};
