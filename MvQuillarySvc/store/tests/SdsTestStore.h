#pragma once

#include "LevelDBController.h"
#include "MvQuillaryUtil.h"
#include "SdsHandler.h"

#include "TestEnv.h"

#include <QDir>
#include <QVariantMap>

#include <memory>

// A real LevelDB store in the test's temporary root with a document store
// over it, for the store's tests.
class SdsTestStore {
public:
    explicit SdsTestStore(const QString& name = QStringLiteral("store.sds"))
        : path(TestEnv::root() + QStringLiteral("/sds/") + name) {}

    // Opens the database and the handler (initialised).
    void open() {
        handler.reset();
        db.reset();  // LevelDB admits one opener at a time
        db = std::make_unique<LevelDBController>(path);
        handler = std::make_unique<SdsHandler>(db.get());
        handler->initialize();
    }
    void close() {
        handler.reset();
        db.reset();
    }
    QVariantMap call(const QVariantMap& request) {
        QVariantMap reply;
        handler->process(request, reply);
        return reply;
    }
    // The raw value under (collection, key); empty when missing.
    QString stored(const QString& collection, const QString& key) { return handler->get(handler->makeKey(collection, key)); }

    static QVariantMap sds(const QString& command, const QVariantMap& more = {}) {
        QVariantMap request{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", command}};
        for (auto it = more.begin(); it != more.end(); ++it) request.insert(it.key(), it.value());
        return request;
    }
    static QString json(const QVariant& value) {
        QString text;
        MvQuillaryUtil::QVariantToJson(value, text);
        return text;
    }
    static QVariant parse(const QString& text) {
        QVariant value;
        MvQuillaryUtil::JsonToQVariant(text, value);
        return value;
    }

    QString path;
    std::unique_ptr<LevelDBController> db;
    std::unique_ptr<SdsHandler> handler;
};
