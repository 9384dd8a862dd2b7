// The TAR stage's checkpoint reader over arbitrary records: the input is a
// 4-byte record length, the record, then more archive bytes. The stage has
// its destination (two levels below a private scratch folder from TMPDIR,
// beside canary folders at every level) set before the record is loaded, as
// the download does. A record is refused or gives a stage that goes on
// unpacking; nothing may change in the scratch folder outside the
// destination, whatever the record names. A record whose destination text
// is "@DEST@" gets the real destination put in its place (the seeds are
// records saved by the stage, with their folder replaced by that marker).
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

std::string g_scratch, g_expected;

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

void list(const std::string& folder, const std::string& skip, std::string& out, int depth = 0) {
    if (depth > 8) return;
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (path == skip) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + "\n";
        if (S_ISDIR(st.st_mode)) list(path, skip, out, depth + 1);
    }
    closedir(d);
}

std::string listing(const std::string& dest) {
    std::string out;
    list(g_scratch, dest, out);
    return out;
}

void canary(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    if (FILE* f = fopen((folder + "/keep").c_str(), "w")) {
        fputs("canary\n", f);
        fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    if (g_scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarchkfuzzXXXXXX";
        if (!mkdtemp(pattern.data())) return 0;
        g_scratch = pattern;
        canary(g_scratch + "/canary");
        mkdir((g_scratch + "/l1").c_str(), 0755);
        canary(g_scratch + "/l1/canary");
        mkdir((g_scratch + "/l1/l2").c_str(), 0755);
        canary(g_scratch + "/l1/l2/canary");
        g_expected = listing(g_scratch + "/l1/l2/dest");
    }
    const std::string dest = g_scratch + "/l1/l2/dest";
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
    if (listing(dest) != g_expected) std::abort();  // something changed outside the destination
    std::system(("chmod -R u+w '" + dest + "' 2>/dev/null; rm -rf '" + dest + "'").c_str());
    return 0;
}
