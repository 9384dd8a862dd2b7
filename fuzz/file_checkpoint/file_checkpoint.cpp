// The file stage's checkpoint reader over arbitrary records: the input is a
// 1-byte length of the file already on disk (in KiB), a 1-byte record length,
// the record, then bytes to write. A record is refused, or taken only when
// the file holds at least the bytes it counts, and what follows is appended
// right after them.
#include "GenericFileStreamWriterImp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (g_file.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/filechkfuzzXXXXXX";
        if (!mkdtemp(pattern.data())) return 0;
        g_file = pattern + "/block.bin";
    }
    const size_t existing = size_t(data[0]) * 1024;
    size_t length = data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    {
        std::vector<char> fill(existing, 'e');
        FILE* f = std::fopen(g_file.c_str(), "wb");
        if (!f) return 0;
        if (!fill.empty()) std::fwrite(fill.data(), 1, fill.size(), f);
        std::fclose(f);
    }
    uint64_t kept = 0;
    bool loaded = false;
    {
        GenericFileStreamWriterImp stage(g_file);
        loaded = stage.loadCheckpoint(data, static_cast<unsigned>(length));
        if (loaded) {
            unsigned blobSize = 16;
            uint8_t blob[16] = {};
            stage.saveCheckpoint(blob, &blobSize);
            for (int i = 0; i < 8; ++i) kept |= uint64_t(blob[8 + i]) << (8 * i);
            if (kept > existing) std::abort();  // counts bytes the file does not hold
        }
        if (size > length && stage.write(data + length, static_cast<uint32_t>(size - length)) != int64_t(size - length))
            return 0;
        stage.close();
    }
    struct stat st;
    if (::stat(g_file.c_str(), &st) != 0) return 0;
    const uint64_t expected = (loaded ? kept : 0) + (size - length);
    if (size > length && static_cast<uint64_t>(st.st_size) != expected) std::abort();  // not appended right after
    return 0;
}
