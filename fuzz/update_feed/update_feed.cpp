// The self-updater's feed document: whatever the server sends is written to
// the work folder and read back through UpdateFeed.
#include "UpdateFeed.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/update_feed_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const UpdateFeed feed(path);
    (void)feed.getServerVersion();
    (void)feed.getInstallerUrl();
    (void)feed.installerTransferOptions();
    return 0;
}
