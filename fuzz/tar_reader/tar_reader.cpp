// The TAR stage over arbitrary bytes, unpacking into a fresh destination two
// levels below a private scratch folder (taken from TMPDIR, else /tmp) that
// also holds canary folders at every level above the destination. Nothing
// may appear, change or go anywhere in the scratch folder outside the
// destination, whatever the archive names or links. The first input byte
// picks the size of the pieces the bytes arrive in.
#include "CanaryTree.h"
#include "TARStreamWriterImp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CanaryTree g_tree;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (!g_tree.made() && !g_tree.make("tarfuzz")) return 0;
    const std::string& dest = g_tree.destination();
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
    if (!g_tree.unchanged()) std::abort();  // something changed outside the destination
    g_tree.clearDestination();
    return 0;
}
