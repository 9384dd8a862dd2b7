// The TAR stage over arbitrary bytes, unpacking into a fresh folder inside a
// private parent folder: nothing may appear in the parent beside the
// destination, whatever the archive names or links. The first input byte
// picks the size of the pieces the bytes arrive in.
#include "TARStreamWriterImp.h"

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_parent;

int countEntries(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (g_parent.empty()) {
        char pattern[] = "/tmp/tarfuzzXXXXXX";
        if (!mkdtemp(pattern)) return 0;
        g_parent = pattern;
    }
    const size_t step = 1 + data[0] * 61u;
    ++data;
    --size;
    const std::string dest = g_parent + "/dest";
    {
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        for (size_t at = 0; at < size; at += step)
            if (stage.write(data + at, static_cast<uint32_t>(std::min(step, size - at))) < 0) break;
        stage.close();
    }
    const int entries = countEntries(g_parent);
    if (entries > 1) std::abort();  // something was written outside the destination
    std::system(("chmod -R u+w '" + dest + "' 2>/dev/null; rm -rf '" + dest + "'").c_str());
    return 0;
}
