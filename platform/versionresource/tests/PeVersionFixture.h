#pragma once

// Builds small PE files with a version resource for tests: a PE32 image with
// one ".rsrc" section holding RT_VERSION / 1 / 0x0409 and a VS_VERSIONINFO
// block with the given translations and string tables.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

namespace PeVersionFixture {

struct StringTable {
    QString key;  // "040904b0"
    QList<QPair<QString, QString>> strings;
};

inline void put16(QByteArray& b, qsizetype at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
inline void put32(QByteArray& b, qsizetype at, uint32_t v) {
    put16(b, at, uint16_t(v & 0xFFFF));
    put16(b, at + 2, uint16_t(v >> 16));
}
inline void pad4(QByteArray& b) {
    while (b.size() % 4) b.append('\0');
}
inline QByteArray utf16z(const QString& s) {
    QByteArray bytes;
    for (QChar c : s) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

// One node: wLength, wValueLength, wType, key, value, children (each 4-aligned).
inline QByteArray node(const QString& key, const QByteArray& value, uint16_t type, uint16_t valueLength,
                       const QList<QByteArray>& children = {}) {
    QByteArray b(6, '\0');
    b += utf16z(key);
    pad4(b);
    b += value;
    for (const QByteArray& child : children) {
        pad4(b);
        b += child;
    }
    put16(b, 0, uint16_t(b.size()));
    put16(b, 2, valueLength);
    put16(b, 4, type);
    return b;
}

inline QByteArray versionBlock(const QList<QPair<uint16_t, uint16_t>>& translations,
                               const QList<StringTable>& tables) {
    QByteArray fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    put32(fixed, 4, 0x00010000);
    put32(fixed, 8, 0x00070000);   // 7.0
    put32(fixed, 12, 0x000700E8);  // .7.232
    QList<QByteArray> tableNodes;
    for (const StringTable& table : tables) {
        QList<QByteArray> strings;
        for (const auto& s : table.strings) {
            strings.append(node(s.first, utf16z(s.second), 1, uint16_t(s.second.size() + 1)));
        }
        tableNodes.append(node(table.key, {}, 1, 0, strings));
    }
    QByteArray pairs;
    for (const auto& t : translations) {
        QByteArray p(4, '\0');
        put16(p, 0, t.first);
        put16(p, 2, t.second);
        pairs += p;
    }
    QList<QByteArray> children{node("StringFileInfo", {}, 1, 0, tableNodes)};
    if (!translations.isEmpty()) {
        children.append(node("VarFileInfo", {}, 1, 0, {node("Translation", pairs, 0, uint16_t(pairs.size()))}));
    }
    return node("VS_VERSION_INFO", fixed, 0, 52, children);
}

// A PE32 image whose only resource is block as RT_VERSION.
inline QByteArray peWithVersion(const QByteArray& block) {
    const uint32_t sectionRva = 0x1000, rawOffset = 0x200;
    QByteArray rsrc(0x58, '\0');
    auto dir = [&rsrc](qsizetype at, uint32_t id, uint32_t target) {
        put16(rsrc, at + 14, 1);  // one id entry
        put32(rsrc, at + 16, id);
        put32(rsrc, at + 20, target);
    };
    dir(0x00, 16, 0x80000000u | 0x18);
    dir(0x18, 1, 0x80000000u | 0x30);
    dir(0x30, 0x409, 0x48);
    put32(rsrc, 0x48, sectionRva + 0x58);
    put32(rsrc, 0x4C, uint32_t(block.size()));
    rsrc += block;
    pad4(rsrc);

    QByteArray image(rawOffset, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, 0x40);
    image.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const qsizetype coff = 0x44, optional = coff + 20;
    put16(image, coff, 0x14C);
    put16(image, coff + 2, 1);
    put16(image, coff + 16, 224);
    put16(image, coff + 18, 0x0102);
    put16(image, optional, 0x10B);
    put32(image, optional + 92, 16);
    put32(image, optional + 96 + 16, sectionRva);
    put32(image, optional + 96 + 20, uint32_t(rsrc.size()));
    const qsizetype section = optional + 224;
    image.replace(section, 5, QByteArray(".rsrc"));
    put32(image, section + 8, uint32_t(rsrc.size()));
    put32(image, section + 12, sectionRva);
    put32(image, section + 16, uint32_t(rsrc.size()));
    put32(image, section + 20, rawOffset);
    return image + rsrc;
}

}  // namespace PeVersionFixture
