#include "versionresource/VersionInfoBlock.h"

namespace {

qint64 align4(qint64 offset) { return (offset + 3) & ~qint64(3); }

// UTF-16LE text from offset up to a zero unit or limit; end receives the
// offset after the zero (false when there is none before limit).
bool readKey(const ByteView& bytes, qint64 offset, qint64 limit, QString& text, qint64& end) {
    text.clear();
    for (qint64 at = offset; at + 2 <= limit; at += 2) {
        uint16_t unit = 0;
        if (!bytes.u16(at, unit)) return false;
        if (unit == 0) {
            end = at + 2;
            return true;
        }
        text.append(QChar(static_cast<char16_t>(unit)));
    }
    return false;
}

}  // namespace

bool VersionInfoBlock::parse(const ByteView& bytes, VersionInfoBlock& block) {
    uint16_t length = 0, valueLength = 0, type = 0;
    if (!bytes.u16(0, length) || !bytes.u16(2, valueLength) || !bytes.u16(4, type)) return false;
    if (length < 6 || length > bytes.size()) return false;
    qint64 keyEnd = 0;
    if (!readKey(bytes, 6, length, block.m_key, keyEnd)) return false;
    block.m_type = type;
    const qint64 valueAt = align4(keyEnd);
    // Text values count UTF-16 units, binary values bytes. Some writers count
    // text in bytes too: a text value is clipped to its block, not refused.
    qint64 valueBytes = type == 1 ? qint64(valueLength) * 2 : qint64(valueLength);
    const qint64 room = qMax<qint64>(0, length - valueAt);
    if (valueBytes > room) {
        if (type != 1) return false;
        valueBytes = room;
    }
    block.m_value = valueBytes > 0 ? bytes.sub(valueAt, valueBytes) : ByteView();
    const qint64 childrenAt = align4(valueAt + block.m_value.size());
    block.m_children = childrenAt < length ? bytes.sub(childrenAt, length - childrenAt) : ByteView();
    return true;
}
