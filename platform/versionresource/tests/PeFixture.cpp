/*
 * Assembles a small PE image in memory from the fixture's fields. The version block is built from
 * the inside out, since each block's length depends on its finished children, and is then placed
 * behind a hand-laid resource directory. The headers are written last, when the section's size is
 * known. Fixed positions tie the parts together, so moving one means changing the addresses and
 * offsets that refer to it.
 */
#include "PeFixture.h"

#include <QtEndian>

namespace {

const int kPeHeaderAt = 0x40;
const int kRawDataAt = 0x200;
const uint32_t kSectionRva = 0x1000;
// Three directories of 16 + 8 bytes end at 0x48, and the 16-byte data entry after them ends at
// 0x58.
const int kVersionInfoInSection = 0x58;

// Writes in place, so the array must already reach past at plus the width of the value.
void put16(QByteArray& bytes, int at, uint16_t value) { qToLittleEndian(value, bytes.data() + at); }
void put32(QByteArray& bytes, int at, uint32_t value) { qToLittleEndian(value, bytes.data() + at); }

void padTo4(QByteArray& bytes) {
    while (bytes.size() % 4) bytes.append('\0');
}

QByteArray utf16z(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

}  // namespace

// The caller gives valueLength because its unit depends on the type: UTF-16 units for text, bytes
// for binary.
QByteArray PeFixture::block(const QString& key, const QByteArray& value, uint16_t type, uint16_t valueLength,
                            const QList<QByteArray>& children) {
    QByteArray bytes(6, '\0');
    bytes.append(utf16z(key));
    padTo4(bytes);
    bytes.append(value);
    for (const QByteArray& child : children) {
        // Padding goes before each child, not after the last, so the block's length covers no
        // trailing padding of its own.
        padTo4(bytes);
        bytes.append(child);
    }
    // The length can only be filled in now that the value and all children are in place.
    put16(bytes, 0, uint16_t(bytes.size()));
    put16(bytes, 2, valueLength);
    put16(bytes, 4, type);
    return bytes;
}

int PeFixture::versionInfoOffset() const { return kRawDataAt + kVersionInfoInSection; }

int PeFixture::fixedInfoOffset() const {
    // Header (6) + "VS_VERSION_INFO" and its zero (32) = 38, aligned to 40.
    return versionInfoOffset() + 40;
}

QByteArray PeFixture::build() const {
    QByteArray fixed(52, '\0');
    put32(fixed, 0, signature);
    put32(fixed, 4, 0x00010000);
    // The default 7, 0 packs to 0x00070000, and 7, 232 in the next word to 0x000700E8.
    put32(fixed, 8, uint32_t(version[0]) << 16 | version[1]);
    put32(fixed, 12, uint32_t(version[2]) << 16 | version[3]);
    put32(fixed, 16, uint32_t(productVersion[0]) << 16 | productVersion[1]);
    put32(fixed, 20, uint32_t(productVersion[2]) << 16 | productVersion[3]);

    QList<QByteArray> stringBlocks;
    for (const auto& entry : strings) {
        const QByteArray text = utf16z(entry.second);
        // Halving the byte count gives UTF-16 units, with the terminating zero included.
        stringBlocks.append(block(entry.first, text, 1, uint16_t(text.size() / 2), {}));
    }
    QByteArray pairs;
    for (const auto& pair : translations) {
        QByteArray four(4, '\0');
        put16(four, 0, pair.first);
        put16(four, 2, pair.second);
        pairs.append(four);
    }
    const QByteArray versionInfo =
        block("VS_VERSION_INFO", fixed, 0, 52,
              {block("StringFileInfo", {}, 1, 0, {block(tableKey, {}, 1, 0, stringBlocks)}),
               block("VarFileInfo", {}, 1, 0, {block("Translation", pairs, 0, uint16_t(pairs.size()), {})})});

    // The resource section: three directory levels, a data entry, the block.
    QByteArray section(kVersionInfoInSection, '\0');
    // Each directory has a 16-byte header with its id count at offset 14, followed by its single
    // 8-byte entry. The targets 0x18, 0x30 and 0x48 count from the start of the section.
    put16(section, 0x00 + 14, 1);  // root: one id entry
    put32(section, 0x10, 16);      // RT_VERSION
    put32(section, 0x14, 0x80000000u | 0x18);
    put16(section, 0x18 + 14, 1);  // names: one id entry
    put32(section, 0x28, 1);
    put32(section, 0x2C, 0x80000000u | 0x30);
    put16(section, 0x30 + 14, 1);  // languages: one id entry
    put32(section, 0x40, 0x0409);
    put32(section, 0x44, 0x48);  // the data entry (no directory flag)
    // Unlike those targets this is an image address: 0x1000 + 0x58 = 0x1058.
    put32(section, 0x48, kSectionRva + kVersionInfoInSection);
    put32(section, 0x4C, uint32_t(versionInfo.size()));
    section.append(versionInfo);
    // Rounds up to a multiple of 512, so 600 bytes would take 1024.
    const int rawSize = (section.size() + 0x1FF) & ~0x1FF;

    // The fixed part of 112 or 96 bytes plus 16 data directories of 8 bytes each.
    const int optionalSize = pe32Plus ? 240 : 224;
    QByteArray image(kRawDataAt, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, kPeHeaderAt);
    image.replace(kPeHeaderAt, 4, QByteArray("PE\0\0", 4));
    const int coff = kPeHeaderAt + 4;
    put16(image, coff, pe32Plus ? 0x8664 : 0x014C);
    put16(image, coff + 2, 1);
    put16(image, coff + 16, uint16_t(optionalSize));
    put16(image, coff + 18, 0x0102);
    const int optional = coff + 20;
    put16(image, optional, pe32Plus ? 0x20B : 0x10B);
    const int directories = optional + (pe32Plus ? 112 : 96);
    put32(image, optional + (pe32Plus ? 108 : 92), 16);
    // Without resources the directory entry stays zero, which makes the lookup fail although the
    // section itself is still written.
    if (withResources) {
        put32(image, directories + 16, kSectionRva);
        put32(image, directories + 20, uint32_t(section.size()));
    }
    const int header = optional + optionalSize;
    image.replace(header, 8, QByteArray(".rsrc\0\0\0", 8));
    // The size before padding; the rounded size goes into the raw size field. This works because
    // the section is padded only after the headers are filled in.
    put32(image, header + 8, uint32_t(section.size()));
    put32(image, header + 12, kSectionRva);
    put32(image, header + 16, uint32_t(rawSize));
    put32(image, header + 20, kRawDataAt);
    put32(image, header + 36, 0x40000040u);

    section.append(QByteArray(rawSize - section.size(), '\0'));
    // The replacements above keep the image at exactly 0x200 bytes, so the section lands where its
    // raw data pointer says. The headers end at 368 at most, well before that.
    return image + section;
}
