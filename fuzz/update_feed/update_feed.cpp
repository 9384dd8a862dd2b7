// The self-updater's feed document: whatever the server sends is written to
// the work folder and read back through UpdateFeed.
#include "FuzzInput.h"
#include "UpdateFeed.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzInput::writeScratch("update.xml", data, size).toStdString();
    const UpdateFeed feed(path, 1 << 20);
    (void)feed.getServerVersion();
    (void)feed.getInstallerUrl();
    (void)feed.installerTransferOptions();
    (void)feed.read();
    return 0;
}
