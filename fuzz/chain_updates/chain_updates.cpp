// The product-updates reply text, as it comes from the update service, turned
// into the "updates.ini" beside a package and read back.
#include "ChainUpdatesFile.h"
#include "FuzzInput.h"
#include "profileini/ProfileIni.h"

#include <QFileInfo>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString package = FuzzInput::scratchFile("setup.exe");
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString assetId = QStringLiteral("PRODUCT-1");
    if (ChainUpdatesFile::save(text, assetId, package)) {
        const QString ini = ChainUpdatesFile::pathFor(package);
        for (const QString& key : ProfileIni::getKeys(ini, QStringLiteral("UPDATES")))
            ProfileIni::getString(ini, QStringLiteral("UPDATES"), key, QString());
        ProfileIni::getString(ini, QStringLiteral("UPDATES_SEQUENCE"), QStringLiteral("UPDATES_SEQUENCE"), QString());
    }
    return 0;
}
