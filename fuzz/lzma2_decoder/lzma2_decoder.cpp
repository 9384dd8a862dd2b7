// The LZMA2 stage over arbitrary bytes (property byte, then chunks), fed in
// pieces whose size the first input byte picks. Halfway through, the state is
// saved and the rest also decoded by a second stage restored from it: both
// must produce the same bytes and the same status.
#include "LZMA2StreamWriterImp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxOutput = 8 << 20;

// Feeds data[from..size) and appends what comes out; false once the stage fails.
bool feed(LZMA2StreamWriterImp& stage, const uint8_t* data, size_t from, size_t to, size_t step,
          std::vector<uint8_t>& out) {
    std::vector<uint8_t> buffer(65536);
    for (size_t at = from; at < to; at += step) {
        const size_t n = std::min(step, to - at);
        if (stage.write(data + at, static_cast<uint32_t>(n)) < 0) return false;
        int32_t got;
        while ((got = stage.getReader()->read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
            if (out.size() > kMaxOutput) return false;
        }
        if (got < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t step = 1 + data[0] * 37u;
    ++data;
    --size;
    const size_t half = size / 2;
    LZMA2StreamWriterImp first;
    std::vector<uint8_t> out;
    if (!feed(first, data, 0, half, step, out)) return 0;
    unsigned blobSize = 0;
    first.saveCheckpoint(nullptr, &blobSize);
    std::vector<uint8_t> blob(blobSize);
    if (blobSize) first.saveCheckpoint(blob.data(), &blobSize);
    std::vector<uint8_t> restOne, restTwo;
    const bool okOne = feed(first, data, half, size, step, restOne);
    LZMA2StreamWriterImp second;
    if (blobSize == 0) return 0;
    if (!second.loadCheckpoint(blob.data(), blobSize)) std::abort();  // a record just made must load
    const bool okTwo = feed(second, data, half, size, step, restTwo);
    if (okOne != okTwo || restOne != restTwo || first.getStatus() != second.getStatus()) std::abort();
    // A damaged record is refused or yields a working stage, never a crash.
    if (!blob.empty()) {
        blob[(blob.size() * 7) / 11] ^= 0x5A;
        LZMA2StreamWriterImp third;
        std::vector<uint8_t> ignored;
        if (third.loadCheckpoint(blob.data(), blobSize)) feed(third, data, half, size, step, ignored);
    }
    return 0;
}
