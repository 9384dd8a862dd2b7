#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Little-endian fields of the stages' checkpoint records.
namespace BlobIo {

template <typename T>
void put(std::vector<uint8_t>& b, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

// A UTF-8 text as its UTF-16 byte length (4 bytes) and its UTF-16LE units.
void putText(std::vector<uint8_t>& b, const std::string& utf8);

// Reads fields in order; any read past the end clears ok and yields zeros.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    template <typename T>
    T get() {
        if (left < sizeof(T)) {
            ok = false;
            left = 0;
            return T();
        }
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        p += sizeof(T);
        left -= sizeof(T);
        return static_cast<T>(v);
    }
    const uint8_t* bytes(size_t n) {
        if (left < n) {
            ok = false;
            left = 0;
            return nullptr;
        }
        const uint8_t* r = p;
        p += n;
        left -= n;
        return r;
    }
    // The counterpart of putText; clears ok on an odd length or a cut text.
    std::string text();
};

}  // namespace BlobIo
