// "SDS-V1" requests as a local client sends them (any bytes, read as the JSON
// of one message) answered by the document store over a real LevelDB
// database in a temporary folder, seeded with documents for the commands to
// find and change.
#include "LevelDBController.h"
#include "MvQuillaryUtil.h"
#include "SdsHandler.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Store {
    QTemporaryDir folder;
    std::unique_ptr<LevelDBController> db;
    std::unique_ptr<SdsHandler> handler;

    Store() {
        // Every place the store and its key files use lies in the temporary folder.
        const QByteArray root = folder.path().toUtf8();
        for (const char* name : {"QUILLARY_ROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            setenv(name, (root + "/" + name).constData(), 1);
        db = std::make_unique<LevelDBController>(folder.path() + QStringLiteral("/store.sds"));
        handler = std::make_unique<SdsHandler>(db.get());
        handler->initialize();
        seed("_Asset", "7&A", R"({"id":"A","state":14,"zels":["x"],"items":[{"k":"1","v":[1,2]},{"k":"2"},"t"]})");
        seed("_Asset", "1&B", R"({"id":"B","a":{"b":{"c":1}},"files":[{"name":"a.msi"}]})");
        seed("_Entitlement", "u&p", R"({"mvUserId":"u","zel":"p","isContract":"true"})");
    }
    void seed(const char* collection, const char* key, const char* json) {
        handler->put(handler->makeKey(QLatin1String(collection), QLatin1String(key)), QString::fromUtf8(json));
    }
};

Store& store() {
    static Store instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVariantMap request;
    if (!MvQuillaryUtil::JsonToQVariantMap(text, request) || request.isEmpty()) return 0;
    QVariantMap reply;
    store().handler->process(request, reply);
    QString json;
    (void)MvQuillaryUtil::QVariantToJson(reply, json);
    return 0;
}
