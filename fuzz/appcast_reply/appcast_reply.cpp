// Update-feed replies: the input once as the raw reply body and once as the
// feed content of a correctly signed reply (so the parser's deep paths are
// reached past the signature check), over a real store in a temporary folder.
#include "AppCastRequest.h"
#include "FuzzInput.h"
#include "LevelDBController.h"
#include "SdsHandler.h"
#include "SdsManager.h"
#include "SettingManager.h"
#include "UpdateServiceServer.h"

#include <memory>

namespace {
struct Bed {
    Bed() {
        db = std::make_unique<LevelDBController>(FuzzInput::scratchFile("store.sds"));
        handler = std::make_unique<SdsHandler>(db.get());
        handler->initialize();
        manager = std::make_unique<SdsManager>(handler.get());
        settings = std::make_unique<SettingManager>(false, nullptr);
        request = std::make_unique<AppCastRequest>(nullptr, QStringLiteral("FUZZ:host-user"), nullptr, manager.get(),
                                                   nullptr, settings.get(), nullptr);
        request->setNonce(QStringLiteral("{NONCE}"));
    }
    std::unique_ptr<LevelDBController> db;
    std::unique_ptr<SdsHandler> handler;
    std::unique_ptr<SdsManager> manager;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<AppCastRequest> request;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bed bed;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QHash<QString, Asset> assets;
    bed.request->parseAppCast(bytes, assets);
    assets.clear();
    bed.request->parseAppCast(UpdateServiceServer::signedReply(bytes, QStringLiteral("{NONCE}"), true), assets);
    return 0;
}
