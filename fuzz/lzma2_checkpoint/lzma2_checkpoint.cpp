// The LZMA2 stage's checkpoint reader over arbitrary records: the input is a
// 4-byte record length, the record, then more LZMA2 input. A record is
// refused or gives a stage that decodes the rest inside its buffers; a
// record that loads saves again and loads again into the same state.
#include "LZMA2StreamWriterImp.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kMaxOutput = 4 << 20;

size_t feed(LZMA2StreamWriterImp& stage, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    std::vector<uint8_t> buffer(65536);
    const size_t step = 4096;
    for (size_t at = 0; at < size; at += step) {
        if (stage.write(data + at, static_cast<uint32_t>(std::min(step, size - at))) < 0) break;
        int32_t got;
        while ((got = stage.getReader()->read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
            if (out.size() > kMaxOutput) return out.size();
        }
        if (got < 0) break;
    }
    return out.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    size_t length = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
    data += 4;
    size -= 4;
    if (length > size) length = size;
    LZMA2StreamWriterImp stage;
    if (!stage.loadCheckpoint(data, static_cast<unsigned>(length))) return 0;
    // What loaded saves again, and that record loads into a stage that
    // decodes the rest the same way.
    unsigned again = 0;
    stage.saveCheckpoint(nullptr, &again);
    std::vector<uint8_t> record(again);
    if (again == 0 || stage.saveCheckpoint(record.data(), &again) <= 0) std::abort();
    LZMA2StreamWriterImp copy;
    if (!copy.loadCheckpoint(record.data(), again)) std::abort();
    std::vector<uint8_t> one, two;
    feed(stage, data + length, size - length, one);
    feed(copy, data + length, size - length, two);
    if (one != two || stage.getStatus() != copy.getStatus()) std::abort();
    return 0;
}
