// The asset manager over feed items from outside: the input is a JSON list
// of update-feed items (or of anything else); each map becomes an asset as
// the feed parser makes them, the assets are merged into a real store as a
// feed reply and as a consumable-unit reply, and a client lists them; the
// package file name is taken from each item's url as downloads take it.
#include "Asset.h"
#include "AssetManager.h"
#include "FuzzInput.h"
#include "LevelDBController.h"
#include "MvQuillaryUtil.h"
#include "SdsHandler.h"
#include "SdsManager.h"

#include <QFileInfo>
#include <QVariantList>

#include <memory>

namespace {

struct Store {
    Store()
        : db(QFileInfo(FuzzInput::scratchFile("assets.sds")).absoluteFilePath()),
          handler(&db),
          sds(&handler),
          manager(nullptr, nullptr, nullptr, &sds, nullptr, nullptr, nullptr) {
        handler.initialize();
    }
    LevelDBController db;
    SdsHandler handler;
    SdsManager sds;
    AssetManager manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store store;
    QVariant parsed;
    if (!MvQuillaryUtil::JsonToQVariant(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), parsed))
        return 0;
    QHash<QString, Asset> assets;
    int n = 0;
    for (const QVariant& value : parsed.toList()) {
        const QVariantMap item = value.toMap();
        Asset asset;
        if (item.value(QStringLiteral("service")).toBool()) asset.fromServiceEntity(item);
        else asset.fromAppCastItem(item);
        assets.insert(QString::number(n++), asset);
        (void)asset.zelKeys();
        (void)asset.productKey();
        (void)asset.downloadUrl();
        (void)Asset::packageFileName(asset.downloadUrl());
        (void)asset.fileSha256();
        (void)asset.conditions();
        (void)asset.verifications();
    }
    store.manager.newAsset(assets, true);
    store.manager.newAppCast(assets, false);
    QVariantMap response;
    store.manager.process({{QStringLiteral("_REQUEST"), QStringLiteral("ASSETREQUEST")},
                           {QStringLiteral("_DATA"), QVariantMap{{QStringLiteral("Action"), QStringLiteral("getassets")}}}},
                          response);
    return 0;
}
