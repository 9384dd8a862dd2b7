#pragma once

#include "versionresource/ByteView.h"

// Finds the version resource (type RT_VERSION, 16) of a PE image: DOS header,
// PE header, optional header (PE32 or PE32+), section table, resource
// directory (first name, first language). Every offset and count is checked
// against the file, so damaged or cut files give false, never a bad read.
class PeVersionResource {
public:
    // True when the bytes start as a DOS/PE image ("MZ").
    static bool looksLikePe(const ByteView& file);
    // The bytes of the VS_VERSIONINFO block; false when there is none.
    static bool find(const ByteView& file, ByteView& versionInfo);

private:
    // File offset and the bytes the file holds from there for a virtual address.
    static bool rvaToOffset(const ByteView& file, qint64 sectionTable, int sectionCount, uint32_t rva, qint64& offset,
                            qint64& available);
};
