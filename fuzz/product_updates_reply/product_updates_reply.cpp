// Product-updates replies: the input once as the raw reply body and once as
// the content of a correctly signed reply (so the update ordering is reached
// past the signature check), with every package known as an installed
// product so that the core updates are moved too.
#include "FuzzInput.h"
#include "ProductUpdatesRequest.h"
#include "UpdateServiceServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ProductUpdatesRequest* request = [] {
        auto* r = new ProductUpdatesRequest(nullptr, nullptr, nullptr, nullptr);
        r->setNonce(QStringLiteral("{NONCE}"));
        r->setAssetLookup([](const QString& id) -> std::optional<Asset> {
            return Asset({{QStringLiteral("id"), id}, {QStringLiteral("prodLineCode"), QStringLiteral("L1")},
                          {QStringLiteral("prodVersion"), QStringLiteral("2015")}});
        });
        return r;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString text;
    request->parseProductUpdatesResponse(bytes, text);
    request->parseProductUpdatesResponse(UpdateServiceServer::signedReply(bytes, QStringLiteral("{NONCE}"), false), text);
    return 0;
}
