// Consumable-units replies: the input once as the raw reply body and once as
// the content of a correctly signed reply (so the parser's deep paths are
// reached past the signature check); the gathered units are then linked and
// handed over as after a drained queue.
#include "CURequest.h"
#include "FuzzInput.h"
#include "UpdateServiceServer.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CURequest* request = [] {
        auto* r = new CURequest(nullptr, nullptr, nullptr, nullptr);
        r->setNonce(QStringLiteral("{NONCE}"));
        return r;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    request->parseCUResponse(bytes);
    request->parseCUResponse(UpdateServiceServer::signedReply(bytes, QStringLiteral("{NONCE}"), false));
    request->onFinished();
    return 0;
}
