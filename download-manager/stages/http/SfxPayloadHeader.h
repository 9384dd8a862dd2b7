#pragma once

#include <cstddef>
#include <cstdint>

// The header a self-extracting package carries in front of its payload: the
// marker 1D 1D 1E 7C 2A 02 1E 1D, then seven numbers of 16 hexadecimal digits
// (N1 header length from the marker on, N4 payload length, N6 payload offset
// from the start of the resource; the others unused), then texts ended by 1D.
struct SfxPayloadHeader {
    uint64_t headerLength = 0;  // N1
    uint64_t payloadLength = 0; // N4
    uint64_t payloadOffset = 0; // N6
    size_t markerAt = 0;        // offset of the marker in the searched bytes

    // Searches bytes for a header: each 1D byte in turn is a candidate; one
    // within the first 8 bytes ends the search; the first candidate followed
    // by the whole marker, with valid numbers and a 1D byte after them within
    // the header length, is the header. False when there is none.
    static bool find(const uint8_t* bytes, size_t size, SfxPayloadHeader* out);
};
