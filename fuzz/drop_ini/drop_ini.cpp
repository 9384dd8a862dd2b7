// Drop files other programs leave in the service's "Box" folder: read as INI
// (any encoding) into the product records of a real store in a temporary
// folder that holds one record the files may complete.
#include "FuzzInput.h"
#include "LevelDBController.h"
#include "SdsHandler.h"
#include "SystemWatcher.h"

#include <QDir>

#include <cstdlib>
#include <memory>

namespace {
SdsHandler* handler() {
    static std::unique_ptr<LevelDBController> db;
    static std::unique_ptr<SdsHandler> sds;
    if (!sds) {
        const QString folder = FuzzInput::scratchFile("store.sds");
        db = std::make_unique<LevelDBController>(folder);
        sds = std::make_unique<SdsHandler>(db.get());
        sds->initialize();
        sds->put(sds->makeKey(QStringLiteral("_ProdInfo"), QStringLiteral("L1&2015&X")),
                 QStringLiteral(R"({"_ZELValue":"L1&2015&X&B1"})"));
    }
    return sds.get();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SystemWatcher watcher(handler(), nullptr, nullptr);
    watcher.harvestINIfile(FuzzInput::writeScratch("drop.ini", data, size));
    return 0;
}
