// Files the desktop UI reads that others can write: its resource file
// (strings, icon paths) and the other product's consent file. The input is
// both, as the resource file and as the consent text.
#include "CResourceLibrary.h"
#include "CSettingsBridge.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzInput::writeScratch("MvSkerrowRes.json", data, size);
    CResourceLibrary resources;
    if (resources.loadFile(path)) {
        (void)resources.string(10266);
        (void)resources.iconPath(10101);
    }
    (void)CSettingsBridge::consentValueOf(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
