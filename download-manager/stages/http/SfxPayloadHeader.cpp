#include "SfxPayloadHeader.h"

#include <cstring>

namespace {

const uint8_t kMarker[8] = {0x1D, 0x1D, 0x1E, 0x7C, 0x2A, 0x02, 0x1E, 0x1D};

bool hex16(const uint8_t* p, uint64_t* value) {
    uint64_t v = 0;
    for (int i = 0; i < 16; ++i) {
        const uint8_t c = p[i];
        uint64_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | d;
    }
    *value = v;
    return true;
}

}  // namespace

bool SfxPayloadHeader::find(const uint8_t* bytes, size_t size, SfxPayloadHeader* out) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0x1D) continue;
        if (i < 8) return false;
        if (size - i < 8 || std::memcmp(bytes + i, kMarker, 8) != 0) continue;
        // The numbers must lie within the bytes searched.
        if (size - i < 120) return false;
        uint64_t n[7];
        bool ok = true;
        for (int k = 0; k < 7 && ok; ++k) ok = hex16(bytes + i + 8 + 16 * k, &n[k]);
        if (!ok || n[0] < 120) return false;
        const uint64_t textRoom = n[0] - 120;
        const size_t avail = size - i - 120;
        bool separator = false;
        for (uint64_t k = 0; k < textRoom && k < avail && !separator; ++k) separator = bytes[i + 120 + k] == 0x1D;
        if (!separator) return false;
        if (n[3] > UINT64_MAX - n[5]) return false;
        out->headerLength = n[0];
        out->payloadLength = n[3];
        out->payloadOffset = n[5];
        out->markerAt = i;
        return true;
    }
    return false;
}
