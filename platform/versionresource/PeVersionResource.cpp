/*
 * Walks a PE image from its DOS header to the version resource and returns a view of that block.
 * The headers give the resource directory's virtual address, which the section table turns into a
 * file offset; three directory levels then lead to a data entry, whose own virtual address goes
 * through the same translation. Two kinds of position are in play: directory targets count from
 * the start of the resources, while addresses in the header and the data entry count from the
 * image base.
 */
#include "versionresource/PeVersionResource.h"

namespace {

const uint32_t kRtVersion = 16;
// In an entry's first word this bit marks a named entry, in its second word a subdirectory.
const uint32_t kSubdirectoryFlag = 0x80000000u;
const int kResourceDirectoryIndex = 2;

// The entry of a resource directory: the one with id `wanted` (any id when
// wanted is 0), whose target is (subdirectory) or is not a directory.
bool findEntry(const ByteView& resources, uint32_t directory, uint32_t wanted, bool subdirectory, uint32_t& target) {
    // Named entries come first in the directory, then those with ids; both kinds are 8 bytes and
    // follow the 16-byte directory header, so one loop covers them.
    uint16_t named = 0, ids = 0;
    if (!resources.u16(directory + 12, named) || !resources.u16(directory + 14, ids)) return false;
    const int count = named + ids;
    for (int i = 0; i < count; ++i) {
        const qint64 entry = qint64(directory) + 16 + 8 * qint64(i);
        uint32_t name = 0, offset = 0;
        if (!resources.u32(entry, name) || !resources.u32(entry + 4, offset)) return false;
        if (wanted != 0 && ((name & kSubdirectoryFlag) || name != wanted)) continue;
        // An entry of the wrong kind is passed over, not treated as an error, so a later one can
        // still match.
        if (bool(offset & kSubdirectoryFlag) != subdirectory) continue;
        // For example 0x80000018 is a subdirectory at 0x18 from the start of the resources.
        target = offset & ~kSubdirectoryFlag;
        return true;
    }
    return false;
}

}  // namespace

bool PeVersionResource::looksLikePe(const ByteView& file) {
    uint16_t magic = 0;
    return file.u16(0, magic) && magic == 0x5A4D;  // "MZ"
}

bool PeVersionResource::rvaToOffset(const ByteView& file, qint64 sectionTable, int sectionCount, uint32_t rva,
                                    qint64& offset, qint64& available) {
    for (int i = 0; i < sectionCount; ++i) {
        const qint64 header = sectionTable + 40 * qint64(i);
        uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
        if (!file.u32(header + 8, virtualSize) || !file.u32(header + 12, virtualAddress) ||
            !file.u32(header + 16, rawSize) || !file.u32(header + 20, rawPointer))
            return false;
        // The larger size decides which section owns the address, since either the memory size or
        // the file size may be the bigger one.
        const uint64_t extent = qMax(virtualSize, rawSize);
        if (rva < virtualAddress || uint64_t(rva) >= uint64_t(virtualAddress) + extent) continue;
        const uint32_t delta = rva - virtualAddress;
        if (delta >= rawSize) return false;  // in memory only, not in the file
        // With a section at address 0x1000 and raw data at 0x200, address 0x1058 gives delta 0x58
        // and file offset 0x258.
        offset = qint64(rawPointer) + delta;
        available = qint64(rawSize) - delta;
        if (!file.has(offset, 0)) return false;
        // The section header may promise more than a cut file holds, so the count is limited to
        // what is left after offset.
        available = qMin(available, file.size() - offset);
        return true;
    }
    return false;
}

bool PeVersionResource::find(const ByteView& file, ByteView& versionInfo) {
    uint32_t peOffset = 0, signature = 0;
    if (!looksLikePe(file) || !file.u32(0x3C, peOffset) || !file.u32(peOffset, signature) || signature != 0x00004550)
        return false;
    const qint64 coff = qint64(peOffset) + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!file.u16(coff + 2, sectionCount) || !file.u16(coff + 16, optionalSize)) return false;
    const qint64 optional = coff + 20;
    if (!file.u16(optional, magic)) return false;
    qint64 rvaCountAt = 0, directoriesAt = 0;
    if (magic == 0x10B) {  // PE32
        rvaCountAt = 92;
        directoriesAt = 96;
    } else if (magic == 0x20B) {  // PE32+
        rvaCountAt = 108;
        directoriesAt = 112;
    } else {
        return false;
    }
    uint32_t rvaCount = 0, resourceRva = 0, resourceSize = 0;
    // Entry 2 starts at 96 + 16 = 112 in PE32 and 112 + 16 = 128 in PE32+. It has to fit the
    // stated optional header size, or the read would land in the section table.
    const qint64 resourceEntry = directoriesAt + 8 * kResourceDirectoryIndex;
    if (!file.u32(optional + rvaCountAt, rvaCount) || rvaCount <= uint32_t(kResourceDirectoryIndex) ||
        resourceEntry + 8 > optionalSize || !file.u32(optional + resourceEntry, resourceRva) ||
        !file.u32(optional + resourceEntry + 4, resourceSize) || resourceRva == 0)
        return false;
    // The table follows the optional header at its stated size, which is not fixed by the PE32 or
    // PE32+ format.
    const qint64 sectionTable = optional + optionalSize;
    if (!file.has(sectionTable, 40 * qint64(sectionCount))) return false;

    qint64 resourcesAt = 0, resourcesAvailable = 0;
    if (!rvaToOffset(file, sectionTable, sectionCount, resourceRva, resourcesAt, resourcesAvailable)) return false;
    const ByteView resources = file.sub(resourcesAt, resourcesAvailable);

    // The levels are type, name and language. Only the type is matched by id; for the other two
    // the first entry of the right kind is taken.
    uint32_t typeDirectory = 0, nameDirectory = 0, dataEntry = 0;
    if (!findEntry(resources, 0, kRtVersion, true, typeDirectory) ||
        !findEntry(resources, typeDirectory, 0, true, nameDirectory) ||
        !findEntry(resources, nameDirectory, 0, false, dataEntry))
        return false;
    uint32_t dataRva = 0, dataSize = 0;
    if (!resources.u32(dataEntry, dataRva) || !resources.u32(dataEntry + 4, dataSize)) return false;
    // The data entry holds an image address, not an offset into the resources, so it needs the
    // section table again.
    qint64 dataAt = 0, dataAvailable = 0;
    if (!rvaToOffset(file, sectionTable, sectionCount, dataRva, dataAt, dataAvailable)) return false;
    // A size beyond the section's file data is clipped. An empty result gives false even though
    // versionInfo has been assigned.
    versionInfo = file.sub(dataAt, qMin<qint64>(dataSize, dataAvailable));
    return versionInfo.size() > 0;
}
