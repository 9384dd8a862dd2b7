#pragma once

#include <cstdint>

// The key of the hash the profile functions bucket section and key names by
// (IniLine::nameHash). An INI file is outside input: with a key an outsider
// cannot know, no file can choose names that crowd into the same slots of a
// table, so a table's work stays linear in its names whatever the file
// holds. The key is only ever used in memory; nothing stored depends on it.
struct IniNameSeed {
    uint64_t k0 = 0;
    uint64_t k1 = 0;

    // The key of this process: 16 bytes drawn once, on first use, from the
    // system's random source (QRandomGenerator::system). Thread-safe.
    static const IniNameSeed& process();
};
