#pragma once

#include "versionresource/ByteView.h"

// Finds the section ".quillary_version" that the build places in the suite's
// own ELF programs and libraries (cmake/QuillaryVersion.cmake) by reading the
// ELF header, the section headers and their name table (32- and 64-bit, either
// byte order). Every offset is checked against the file.
class ElfVersionSection {
public:
    static bool looksLikeElf(const ByteView& file);
    // The section's bytes and whether the file is big-endian; false when the
    // file has no such section (or is damaged).
    static bool find(const ByteView& file, ByteView& section, bool& bigEndian);
};
