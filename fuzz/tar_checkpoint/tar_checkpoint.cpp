// The TAR stage's checkpoint reader over arbitrary records: the input is a
// 4-byte record length, the record, then more archive bytes. The stage has
// its destination (two levels below a private scratch folder from TMPDIR,
// beside canary folders at every level) set before the record is loaded, as
// the download does. A record is refused or gives a stage that goes on
// unpacking; nothing may change in the scratch folder outside the
// destination, whatever the record names. A record whose destination text
// is "@DEST@" gets the real destination put in its place (the seeds are
// records saved by the stage, with their folder replaced by that marker).
#include "CanaryTree.h"
#include "TARStreamWriterImp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

CanaryTree g_tree;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Replaces the marker destination (and its two length fields) by dest.
void putDestination(std::vector<uint8_t>& record, const std::string& dest) {
    static const char marker[] = "@DEST@";
    std::vector<uint8_t> m, d;
    for (const char* c = marker; *c; ++c) m.insert(m.end(), {static_cast<uint8_t>(*c), 0});
    for (char c : dest) d.insert(d.end(), {static_cast<uint8_t>(c), 0});
    for (size_t p = 16; p + m.size() <= record.size(); ++p) {
        if (!std::equal(m.begin(), m.end(), record.begin() + static_cast<long>(p))) continue;
        if (get32(record, p - 4) != m.size()) return;
        const uint32_t blobSize = get32(record, p - 16);
        if (blobSize < m.size()) return;
        put32(record, p - 16, static_cast<uint32_t>(blobSize - m.size() + d.size()));
        put32(record, p - 4, static_cast<uint32_t>(d.size()));
        record.erase(record.begin() + static_cast<long>(p), record.begin() + static_cast<long>(p + m.size()));
        record.insert(record.begin() + static_cast<long>(p), d.begin(), d.end());
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    if (!g_tree.made() && !g_tree.make("tarchkfuzz")) return 0;
    const std::string& dest = g_tree.destination();
    size_t length = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
    data += 4;
    size -= 4;
    if (length > size) length = size;
    std::vector<uint8_t> record(data, data + length);
    putDestination(record, dest);
    {
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        if (stage.loadCheckpoint(record.data(), static_cast<unsigned>(record.size()))) {
            for (size_t at = length; at < size; at += 4096)
                if (stage.write(data + at, static_cast<uint32_t>(std::min<size_t>(4096, size - at))) < 0) break;
            stage.finish();
        }
        stage.close();
    }
    if (!g_tree.unchanged()) std::abort();  // something changed outside the destination
    g_tree.clearDestination();
    return 0;
}
