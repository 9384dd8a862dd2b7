// What the HTTP stage reads from a server before it takes any body as data:
// the response headers (status and Content-Range) and the payload header of a
// self-extracting package. The first two input bytes pick the status and the
// asked position; the text up to the first NUL is the header block; the rest
// is searched for a payload header.
#include "HttpResponseCheck.h"
#include "SfxPayloadHeader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int kStatus[] = {200, 206, 301, 302, 404, 407, 416, 500};
    const int status = kStatus[data[0] % 8];
    const uint64_t position = data[1] & 0x80 ? 0 : uint64_t(data[1]) << (data[1] % 40);
    data += 2;
    size -= 2;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerLen = nul ? static_cast<size_t>(nul - data) : size;
    const std::string headers(reinterpret_cast<const char*>(data), headerLen);
    uint64_t start = 0;
    const bool hasRange = HttpResponseCheck::contentRangeStart(headers, &start);
    for (bool ranged : {false, true}) {
        const bool ok = HttpResponseCheck::accept(status, headers, ranged, position);
        // Never accepted: a range starting elsewhere, or an error status.
        if (ok && status != 200 && status != 206) std::abort();
        if (ok && status == 206 && (!ranged || !hasRange || start != position)) std::abort();
    }
    SfxPayloadHeader h;
    const uint8_t* rest = nul ? nul + 1 : data + size;
    const size_t restSize = static_cast<size_t>(data + size - rest);
    if (SfxPayloadHeader::find(rest, restSize, &h)) {
        if (h.markerAt + 120 > restSize || h.markerAt < 8 || h.payloadOffset + h.payloadLength < h.payloadOffset)
            std::abort();
    }
    return 0;
}
