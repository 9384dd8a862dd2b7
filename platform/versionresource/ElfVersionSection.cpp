/*
 * Locates one named section in an ELF image held in memory and hands back a view of its bytes
 * together with the file's byte order. The search runs from the identification bytes to the ELF
 * header, then to the section name table, and last over the section headers until a name matches.
 * The byte order and word size found at the start travel in a small layout value that governs the
 * header reads after it. The result points into the caller's bytes, so those must outlive it.
 */
#include "versionresource/ElfVersionSection.h"

#include <cstring>

namespace {

const char kSectionName[] = ".quillary_version";
const uint32_t kNoBits = 8;              // SHT_NOBITS: takes no room in the file
const uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX

struct Layout {
    bool is64 = false;
    bool bigEndian = false;
};

// Holds the fields the search needs, widened to 64 bits where the two ELF classes differ, so later
// checks need no class distinction.
struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

// The caller keeps index below the checked header count, so the product cannot wrap. On failure
// header may be partly filled.
bool readHeader(const ByteView& file, const Layout& layout, uint64_t tableAt, uint16_t entrySize, uint64_t index,
                SectionHeader& header) {
    const uint64_t at = tableAt + index * entrySize;
    // Compared while still unsigned: a huge position would turn negative once cast to qint64.
    if (at > uint64_t(file.size())) return false;
    const qint64 base = qint64(at);
    const bool be = layout.bigEndian;
    // Flags and address come before the offset and are 8 bytes wide here but 4 in the 32-bit
    // class, so the offset sits at 0x18 instead of 0x10.
    if (layout.is64) {
        return file.u32(base, header.name, be) && file.u32(base + 4, header.type, be) &&
               file.u64(base + 0x18, header.offset, be) && file.u64(base + 0x20, header.size, be) &&
               file.u32(base + 0x28, header.link, be);
    }
    uint32_t offset = 0, size = 0;
    if (!file.u32(base, header.name, be) || !file.u32(base + 4, header.type, be) ||
        !file.u32(base + 0x10, offset, be) || !file.u32(base + 0x14, size, be) ||
        !file.u32(base + 0x18, header.link, be))
        return false;
    header.offset = offset;
    header.size = size;
    return true;
}

// True when the NUL-terminated name at offset of the name table is ours.
bool nameMatches(const ByteView& file, const SectionHeader& names, uint32_t nameOffset) {
    // 18 bytes here. Comparing the zero too keeps a longer name with the same beginning from
    // matching.
    const qint64 length = sizeof(kSectionName);  // with the terminating zero
    if (names.offset > uint64_t(file.size()) || uint64_t(nameOffset) + uint64_t(length) > names.size) return false;
    const uint64_t at = names.offset + nameOffset;
    if (at > uint64_t(file.size()) || !file.has(qint64(at), length)) return false;
    return std::memcmp(file.data() + at, kSectionName, sizeof(kSectionName)) == 0;
}

}  // namespace

bool ElfVersionSection::looksLikeElf(const ByteView& file) {
    return file.has(0, 4) && std::memcmp(file.data(),
                                         "\x7F"
                                         "ELF",
                                         4) == 0;
}

bool ElfVersionSection::find(const ByteView& file, ByteView& section, bool& bigEndian) {
    uint8_t elfClass = 0, data = 0;
    if (!looksLikeElf(file) || !file.u8(4, elfClass) || !file.u8(5, data)) return false;
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return false;
    Layout layout{elfClass == 2, data == 2};
    const bool be = layout.bigEndian;

    uint64_t tableAt = 0;
    uint16_t entrySize = 0, count16 = 0, namesIndex16 = 0;
    if (layout.is64) {
        if (!file.u64(0x28, tableAt, be) || !file.u16(0x3A, entrySize, be) || !file.u16(0x3C, count16, be) ||
            !file.u16(0x3E, namesIndex16, be))
            return false;
    } else {
        uint32_t table32 = 0;
        if (!file.u32(0x20, table32, be) || !file.u16(0x2E, entrySize, be) || !file.u16(0x30, count16, be) ||
            !file.u16(0x32, namesIndex16, be))
            return false;
        tableAt = table32;
    }
    // An entry size above the minimum of 64 or 40 bytes is accepted, because headers are stepped
    // by the size the file states.
    if (tableAt == 0 || entrySize < (layout.is64 ? 0x40 : 0x28) || tableAt > uint64_t(file.size())) return false;

    // Many sections: the count and the name table's index move to section 0.
    SectionHeader first;
    if (!readHeader(file, layout, tableAt, entrySize, 0, first)) return false;
    // With 70000 sections the 16-bit count is 0 and the size field of section 0 holds 70000. The
    // limit below divides rather than multiplies, so a huge count cannot wrap past it.
    const uint64_t count = count16 != 0 ? count16 : first.size;
    const uint64_t namesIndex = namesIndex16 != kExtendedIndex ? namesIndex16 : first.link;
    // No more headers than the file can hold.
    if (count == 0 || count > (uint64_t(file.size()) - tableAt) / entrySize || namesIndex >= count) return false;

    SectionHeader names;
    if (!readHeader(file, layout, tableAt, entrySize, namesIndex, names) || names.type == kNoBits) return false;
    // Section 0 is the reserved null entry, so the search starts at 1.
    for (uint64_t i = 1; i < count; ++i) {
        SectionHeader header;
        if (!readHeader(file, layout, tableAt, entrySize, i, header)) return false;
        if (!nameMatches(file, names, header.name)) continue;
        // The offset is tested first so that the subtraction cannot wrap. A matching section that
        // fails ends the search; no later one is tried.
        if (header.type == kNoBits || header.offset > uint64_t(file.size()) ||
            header.size > uint64_t(file.size()) - header.offset)
            return false;
        section = file.sub(qint64(header.offset), qint64(header.size));
        bigEndian = be;
        return true;
    }
    return false;
}
