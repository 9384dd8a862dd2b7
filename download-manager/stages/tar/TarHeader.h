#pragma once

#include <cstdint>
#include <string>

// One 512-byte TAR header record (v7, ustar and GNU), read and checked.
struct TarHeader {
    enum class Kind { EndOfArchive, Invalid, Entry };

    std::string name;      // ustar: prefix + "/" + name
    std::string linkName;
    char type = '0';       // v7's '\0' and '7' are read as '0'
    uint32_t mode = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    bool gnu = false;      // "ustar  \0" magic

    // Largest entry size accepted: far beyond any package, small enough that
    // record counts never overflow.
    static constexpr uint64_t kMaxSize = 1ull << 48;

    // An all-zero record ends the archive. A record whose checksum does not
    // match (summed as unsigned or as signed bytes), whose numbers are not
    // octal (or GNU base-256) or whose size is above kMaxSize is Invalid.
    static Kind parse(const uint8_t* record, TarHeader* out);

    // Number fields: octal digits after optional spaces, ended by NUL or
    // space; or GNU base-256 (first byte's top bit set). False when neither.
    static bool readNumber(const uint8_t* field, size_t width, uint64_t* value);

    // Builds a header record (used by tests and tools): checksum filled in.
    static void build(uint8_t* record, const std::string& name, char type, uint64_t size, uint32_t mode = 0644,
                      int64_t mtime = 0, const std::string& linkName = std::string(), bool ustar = true);
};
