// The TAR stage over arbitrary bytes, unpacking into a fresh destination two
// levels below a private scratch folder (taken from TMPDIR, else /tmp) that
// also holds canary folders at every level above the destination. Nothing
// may appear, change or go anywhere in the scratch folder outside the
// destination, whatever the archive names or links. The first input byte
// picks the size of the pieces the bytes arrive in.
#include "TARStreamWriterImp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_scratch;
std::string g_expected;

// Every entry below folder (the destination's subtree left out) with its
// type, size and link text, one line each.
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
        char link[256] = {};
        if (S_ISLNK(st.st_mode)) (void)readlink(path.c_str(), link, sizeof(link) - 1);
        out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + link + "\n";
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
    FILE* f = fopen((folder + "/keep").c_str(), "w");
    if (f) {
        fputs("canary\n", f);
        fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string dest = g_scratch.empty() ? std::string() : g_scratch + "/l1/l2/dest";
    if (g_scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarfuzzXXXXXX";
        if (!mkdtemp(pattern.data())) return 0;
        g_scratch = pattern;
        canary(g_scratch + "/canary");
        mkdir((g_scratch + "/l1").c_str(), 0755);
        canary(g_scratch + "/l1/canary");
        mkdir((g_scratch + "/l1/l2").c_str(), 0755);
        canary(g_scratch + "/l1/l2/canary");
        g_expected = listing(g_scratch + "/l1/l2/dest");
        return LLVMFuzzerTestOneInput(data, size);
    }
    const size_t step = 1 + data[0] * 61u;
    ++data;
    --size;
    {
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        for (size_t at = 0; at < size; at += step)
            if (stage.write(data + at, static_cast<uint32_t>(std::min(step, size - at))) < 0) break;
        stage.finish();
        stage.close();
    }
    if (listing(dest) != g_expected) std::abort();  // something changed outside the destination
    std::system(("chmod -R u+w '" + dest + "' 2>/dev/null; rm -rf '" + dest + "'").c_str());
    return 0;
}
