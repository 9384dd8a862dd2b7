// The self-updater's "update.ini" as the service writes it beside the
// updater's copy (any bytes): every setting the updater reads, the proxy
// entries and their protected credentials. Places (the data-protection keys,
// the suite settings) lie in a scratch folder.
#include "FuzzInput.h"
#include "UpdaterConfig.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void setUp() {
    const QByteArray root = FuzzInput::scratchFile("root").toLocal8Bit();
    setenv("QUILLARY_ROOT", root.constData(), 1);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(name, (root + "/" + name).constData(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setUp(), true);
    (void)ready;
    const UpdaterConfig config(FuzzInput::writeScratch("update.ini", data, size).toStdString());
    (void)config.isCheckForUpdatesEnabled();
    (void)config.getFeedUrl();
    (void)config.feedTransferOptions();
    if (config.maxFeedBytes() <= 0 || config.maxInstallerBytes() <= 0) std::abort();
    if (config.serviceIdleTimeoutSeconds() <= 0 || config.installerTimeoutSeconds() <= 0) std::abort();
    for (const ProxyEntry& entry : config.readProxyList()) {
        (void)entry;
    }
    return 0;
}
