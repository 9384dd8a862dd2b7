#include "msi/MsiPropertySet.h"

#include <QString>

namespace {

constexpr uint32_t VtI2 = 2, VtI4 = 3, VtLpstr = 30;
const unsigned char summaryFormat[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};

void put32(QByteArray& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
uint32_t get32(const QByteArray& b, qint64 at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

}  // namespace

QByteArray MsiPropertySet::write(const QMap<unsigned, QVariant>& properties)
{
    QMap<unsigned, QVariant> all = properties;
    if (!all.contains(1)) all.insert(1, 1252);
    QByteArray values;
    QList<QPair<unsigned, uint32_t>> offsets;
    const uint32_t headerBytes = 8 + 8 * uint32_t(all.size());
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        offsets << qMakePair(it.key(), headerBytes + uint32_t(values.size()));
        if (it.value().typeId() == QMetaType::QString) {
            const QByteArray text = it.value().toString().toLatin1() + '\0';
            put32(values, VtLpstr);
            put32(values, uint32_t(text.size()));
            values.append(text);
            while (values.size() % 4) values.append('\0');
        } else if (it.key() == 1) {
            put32(values, VtI2);
            put32(values, uint32_t(it.value().toInt()) & 0xFFFF);
        } else {
            put32(values, VtI4);
            put32(values, uint32_t(it.value().toInt()));
        }
    }
    QByteArray section;
    put32(section, headerBytes + uint32_t(values.size()));
    put32(section, uint32_t(all.size()));
    for (const auto& o : offsets) {
        put32(section, o.first);
        put32(section, o.second);
    }
    section.append(values);
    QByteArray out;
    out.append(char(0xFE)).append(char(0xFF)).append(char(0)).append(char(0));
    put32(out, 0x00020006);
    out.append(QByteArray(16, '\0'));
    put32(out, 1);
    out.append(reinterpret_cast<const char*>(summaryFormat), 16);
    put32(out, 48);
    out.append(section);
    return out;
}

bool MsiPropertySet::read(const QByteArray& stream, QMap<unsigned, QVariant>& properties)
{
    properties.clear();
    if (stream.size() < 48 || uint8_t(stream[0]) != 0xFE || uint8_t(stream[1]) != 0xFF || get32(stream, 24) < 1) return false;
    const uint32_t start = get32(stream, 44);
    if (start < 48 || qint64(start) + 8 > stream.size()) return false;
    const uint32_t size = get32(stream, start), count = get32(stream, start + 4);
    if (size < 8 || qint64(start) + size > stream.size() || count > (size - 8) / 8) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned id = get32(stream, start + 8 + 8 * i);
        const uint32_t offset = get32(stream, start + 12 + 8 * i);
        if (offset < 8 || qint64(offset) + 8 > size) return false;
        const qint64 at = qint64(start) + offset;
        const uint32_t type = get32(stream, at);
        if (type == VtI2) {
            properties.insert(id, int(int16_t(get32(stream, at + 4) & 0xFFFF)));
        } else if (type == VtI4) {
            properties.insert(id, int(int32_t(get32(stream, at + 4))));
        } else if (type == VtLpstr) {
            const uint32_t length = get32(stream, at + 4);
            if (qint64(offset) + 8 + length > size) return false;
            QByteArray text = stream.mid(at + 8, length);
            if (text.endsWith('\0')) text.chop(1);
            properties.insert(id, QString::fromLatin1(text));
        }
    }
    return true;
}
