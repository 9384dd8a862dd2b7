// The "SDS-V1" commands of the document store over a real LevelDB database.
#include "SdsHandler.h"

#include "SdsTestStore.h"

#include "MvQuillarySvcUtil.h"
#include "SuiteConfig.h"
#include "dataprotection/DataProtection.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <leveldb/db.h>

namespace {

class SdsHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { store.open(); }

    QVariantMap call(const QVariantMap& request) { return store.call(request); }
    static QVariantMap sds(const QString& command, const QVariantMap& more = {}) { return SdsTestStore::sds(command, more); }
    std::string error(const QVariantMap& request) { return call(request).value("_ERROR").toString().toStdString(); }
    std::string create(const QString& collection, const QString& key, const QVariant& document) {
        return error(sds("CREATE", {{"_COLLECTION", collection}, {"_KEY", key}, {"_VALUE", SdsTestStore::json(document)}}));
    }
    QVariant document(const QString& collection, const QString& key) {
        return SdsTestStore::parse(store.stored(collection, key));
    }
    // FIND's `_DATA` as a list of {_KEY, _DATA}.
    QVariantList found(const QVariantMap& more) {
        const QVariantMap reply = call(sds("FIND", more));
        EXPECT_EQ(reply.value("_ERROR").toString(), "SUCCESS");
        return reply.value("_DATA").toList();
    }
    QStringList foundKeys(const QVariantMap& more) {
        QStringList keys;
        for (const QVariant& record : found(more)) keys << record.toMap().value("_KEY").toString();
        return keys;
    }
    std::string updateOne(const QString& key, const QString& path, const QString& op, const QVariant& value,
                      const QString& collection = "_Asset") {
        const QVariantMap operation{{"_JSONPATH", path}, {"_OPERATOR", op}, {"_NEWVALUE", value}};
        const QVariantMap documentUpdate{{"_COLLECTION", collection}, {"_KEY", key}, {"_UPDATE", QVariantList{operation}}};
        return error(sds("UPDATE", {{"_UPDATE", QVariantList{documentUpdate}}}));
    }

    SdsTestStore store;
};

QVariantMap object(const char* json) { return SdsTestStore::parse(QString::fromUtf8(json)).toMap(); }

}  // namespace

TEST_F(SdsHandlerTest, FreshStoreHoldsOnlyItsInformationRecord) {
    const QVariantMap list = call(sds("LIST"));
    EXPECT_EQ(list.value("_ERROR").toString(), "SUCCESS");
    EXPECT_EQ(list.value("_DATA").toList(), (QVariantList{QVariantMap{{"_Collection", "_SDSINFO"}, {"_Key", "_SDSINFO"}}}));

    const QVariantMap version = call(sds("VERSION"));
    EXPECT_EQ(version.value("_DATA").toString(), "1.0");
    EXPECT_EQ(version.value("_COMMAND").toString(), "VERSION");
    const QString id = version.value("_SDSGUID").toString();
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$").match(id).hasMatch())
        << id.toStdString();

    const QVariantMap info = document("_SDSINFO", "_SDSINFO").toMap();
    EXPECT_EQ(info.value("_CIPHER"), QVariant(qlonglong(1)));
    EXPECT_EQ(info.value("_SDSVERSION"), QVariant("2"));
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(info.value("_SDSGUID").toString()), id);

    store.open();  // the next start reads the same identifier
    EXPECT_EQ(call(sds("VERSION")).value("_SDSGUID").toString(), id);
}

TEST_F(SdsHandlerTest, ProtocolAndCommandChecks) {
    QVariantMap reply = call({{"_COMMAND", "VERSION"}});
    EXPECT_EQ(reply, (QVariantMap{{"_ERROR", "PROTOCOL-NOT-SUPPORT"}, {"_PROTOCOL", ""}}));
    reply = call({{"_PROTOCOL", "sds-v1"}, {"_COMMAND", "VERSION"}});
    EXPECT_EQ(reply, (QVariantMap{{"_ERROR", "PROTOCOL-NOT-SUPPORT"}, {"_PROTOCOL", "sds-v1"}}));
    for (const QVariant& command : QVariantList{"find", "", "DROP", 5, QVariantMap{}}) {
        reply = call({{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", command}});
        EXPECT_EQ(reply.value("_ERROR").toString(), "COMMAND-NOT-SUPPORT") << command.toString().toStdString();
        EXPECT_EQ(reply.value("_PROTOCOL").toString(), "SDS-V1");
        EXPECT_FALSE(reply.value("_SDSGUID").toString().isEmpty());
    }
}

TEST_F(SdsHandlerTest, CreateErrorWords) {
    const QString deep = QString("[").repeated(100000) + QString("]").repeated(100000);
    struct Case {
        QVariant collection, key, value;
        const char* word;
    } cases[] = {
        {"", "k", "{}", "COLLECTION-CANNOT-EMPTY"},
        {QVariantMap{}, "k", "{}", "COLLECTION-CANNOT-EMPTY"},
        {"c", "", "{}", "KEY-VALUE-CANNOT-EMPTY"},
        {"c", "k", "", "KEY-VALUE-CANNOT-EMPTY"},
        {"c", "k", "null", "CANNOT-PARSE-JSON"},
        {"c", "k", "plain words", "CANNOT-PARSE-JSON"},
        {"c", "k", "{\"a\":", "CANNOT-PARSE-JSON"},
        {"c", "k", deep, "CANNOT-PARSE-JSON"},
        {"c", "k", QVariantList{1}, "KEY-VALUE-CANNOT-EMPTY"},
    };
    for (const Case& c : cases) {
        const QVariantMap reply = call(sds("CREATE", {{"_COLLECTION", c.collection}, {"_KEY", c.key}, {"_VALUE", c.value}}));
        EXPECT_EQ(reply.value("_ERROR").toString(), c.word) << c.value.toString().left(40).toStdString();
    }
    EXPECT_EQ(call(sds("LIST")).value("_DATA").toList().size(), 1) << "nothing was stored";
}

TEST_F(SdsHandlerTest, CreateStoresTheTextAsReceivedAndNeverOverwrites) {
    const QString text = QStringLiteral("{ \"b\" : 1,\n \"a\" : [5.0, \"é\"] }");
    const QVariantMap reply = call(sds("CREATE", {{"_COLLECTION", "Docs"}, {"_KEY", 42}, {"_VALUE", text}}));
    EXPECT_EQ(reply.value("_ERROR").toString(), "SUCCESS");
    EXPECT_EQ(reply.value("_PROTOCOL").toString(), "SDS-V1");
    EXPECT_EQ(reply.value("_COMMAND").toString(), "CREATE");
    EXPECT_EQ(reply.value("_COLLECTION").toString(), "Docs");
    EXPECT_EQ(reply.value("_KEY").toString(), "42");
    EXPECT_EQ(store.stored("Docs", "42"), text);
    EXPECT_EQ(error(sds("CREATE", {{"_COLLECTION", "Docs"}, {"_KEY", "42"}, {"_VALUE", "{}"}})), "ALREADY-EXIST");
    EXPECT_EQ(store.stored("Docs", "42"), text);
    // Collection names and keys are case-sensitive in storage.
    EXPECT_EQ(error(sds("CREATE", {{"_COLLECTION", "docs"}, {"_KEY", "42"}, {"_VALUE", "{}"}})), "SUCCESS");
}

TEST_F(SdsHandlerTest, FindByKey) {
    create("_Asset", "7&a", object(R"({"id":"a","state":14})"));
    QVariantMap reply = call(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&a"}}));
    EXPECT_EQ(reply.value("_ERROR").toString(), "SUCCESS");
    EXPECT_FALSE(reply.contains("_KEY"));
    EXPECT_EQ(reply.value("_DATA").toList(),
              (QVariantList{QVariantMap{{"_KEY", "7&a"}, {"_DATA", object(R"({"id":"a","state":14})")}}}));

    reply = call(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&a"}, {"_QUERY", QVariantMap{{"state", "7"}}}}));
    EXPECT_EQ(reply.value("_ERROR").toString(), "SUCCESS");
    EXPECT_EQ(reply.value("_DATA"), QVariant(QString()));

    EXPECT_EQ(error(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&b"}})), "CANNOT-FOUND");
    EXPECT_EQ(error(sds("FIND", {{"_COLLECTION", "_asset"}, {"_KEY", "7&a"}})), "CANNOT-FOUND");
    EXPECT_EQ(error(sds("FIND", {{"_COLLECTION", "_Asset"}})), "CANNOT-FOUND");
    EXPECT_EQ(error(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{}}})), "CANNOT-FOUND");
    EXPECT_EQ(error(sds("FIND", {{"_KEY", "7&a"}})), "COLLECTION-CANNOT-EMPTY");
}

TEST_F(SdsHandlerTest, FindByQuery) {
    create("_Asset", "7&b", object(R"({"id":"b","state":"14","type":7})"));
    create("_Asset", "7&a", object(R"({"id":"a","state":14,"type":7})"));
    create("_Asset", "1&c", object(R"({"id":"c","state":0,"zels":["x","y"],"type":1})"));
    create("_Asset", "1&d", object(R"({"id":"d","zel":"q","zels":["x"]})"));
    create("_Other", "7&e", object(R"({"id":"e","state":14})"));

    // The collection compared without regard to case; records in storage key order.
    EXPECT_EQ(foundKeys({{"_COLLECTION", "_asset"}, {"_QUERY", QVariantMap{{"state", "14"}}}}), (QStringList{"7&a", "7&b"}));
    EXPECT_EQ(foundKeys({{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"state", 14}}}}), (QStringList{"7&a", "7&b"}));
    EXPECT_EQ(foundKeys({{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"type", ""}}}}), (QStringList{"1&c", "7&a", "7&b"}));
    // "zel" falls back to "zels" only when the object has no "zel".
    EXPECT_EQ(foundKeys({{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"zel", "X"}}}}), (QStringList{"1&c"}));
    EXPECT_EQ(foundKeys({{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"zels", ""}}}}), (QStringList{"1&c", "1&d"}));
    EXPECT_EQ(foundKeys({{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"state", "14"}, {"id", "B"}}}}), QStringList{"7&b"});
    const QVariantMap none = call(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"state", "99"}}}}));
    EXPECT_EQ(none.value("_ERROR").toString(), "SUCCESS");
    EXPECT_EQ(none.value("_DATA"), QVariant(QString()));
}

TEST_F(SdsHandlerTest, QueryPathsThroughObjectsAndArrays) {
    create("C", "1", object(R"({"files":[{"name":"a.msi"},{"name":"b.msi","size":3}]})"));
    create("C", "2", object(R"({"files":{"name":"c.msi"}})"));
    create("C", "3", object(R"({"files":[[{"info":{"name":"d"}}]],"other":[1,{"k":"v"}]})"));
    create("C", "4", object(R"({"files":["plain"]})"));
    auto keys = [&](const QString& path, const QString& value) {
        return foundKeys({{"_COLLECTION", "C"}, {"_QUERY", QVariantMap{{path, value}}}});
    };
    EXPECT_EQ(keys("files.name", "B.MSI"), QStringList{"1"});
    EXPECT_EQ(keys("files.name", "c.msi"), QStringList{"2"});
    EXPECT_EQ(keys("files.info.name", "d"), QStringList{"3"});
    // An empty text is met by the first object of an array, whether or not it has the member.
    EXPECT_EQ(keys("files.size", ""), QStringList{"1"});
    EXPECT_EQ(keys("other.k", "V"), QStringList{"3"});
    EXPECT_EQ(keys("files.name.more", "a.msi"), QStringList{});
}

TEST_F(SdsHandlerTest, Projection) {
    create("C", "1", object(R"({"id":"x","files":[{"name":"a"},{"size":1},{"name":"b"}],"deep":{"v":[1,2]}})"));
    const QVariantList records = found({{"_COLLECTION", "C"},
                                        {"_KEY", "1"},
                                        {"_PROJECTION", QVariantMap{{"files.name", true}, {"id", 0}, {"deep.v", 1}, {"none", 1}}}});
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().toMap().value("_DATA"),
              QVariant(object(R"({"files.name":["a","b"],"id":["x"],"deep.v":[[1,2]],"none":[]})")));
}

TEST_F(SdsHandlerTest, UpdateOperators) {
    create("_Asset", "1", object(R"({"state":0,"list":[1,2,1],"one":"x","arr":[{"v":1},{"v":2},"t"]})"));
    EXPECT_EQ(updateOne("1", "state", "$SET", "14"), "SUCCESS");
    EXPECT_EQ(updateOne("1", "added", "$set", QVariantMap{{"k", 1}}), "SUCCESS");
    EXPECT_EQ(updateOne("1", "list", "$pull", 1), "SUCCESS");
    EXPECT_EQ(updateOne("1", "list", "$Push", 9), "SUCCESS");
    EXPECT_EQ(updateOne("1", "one", "$push", "y"), "SUCCESS");
    EXPECT_EQ(updateOne("1", "missing", "$push", "y"), "SUCCESS");
    EXPECT_EQ(updateOne("1", "missing", "$pull", "y"), "SUCCESS");
    EXPECT_EQ(updateOne("1", "arr.w", "$set", 5), "SUCCESS");
    EXPECT_EQ(updateOne("1", "arr.v", "$push", 0), "SUCCESS");
    EXPECT_EQ(updateOne("1", "a.b", "$set", 1), "SUCCESS");  // through a missing member: nothing
    EXPECT_EQ(updateOne("1", "gone", "$unset", QVariant()), "SUCCESS");
    EXPECT_EQ(updateOne("1", "added", "$UNSET", QVariant()), "SUCCESS");
    EXPECT_EQ(document("_Asset", "1"),
              QVariant(object(R"({"state":"14","list":[2,1,9],"one":["x","y"],
                                  "arr":[{"v":[1,0],"w":5},{"v":[2,0],"w":5},"t"]})")));
    EXPECT_EQ(updateOne("1", "x", "$inc", 1), "OPERATOR-NOT-SUPPORT");
    EXPECT_EQ(updateOne("1", "", "$set", 1), "JSONPATH-CANNOT-EMPTY");
    EXPECT_EQ(updateOne("2", "x", "$set", 1), "CANNOT-FOUND");
}

TEST_F(SdsHandlerTest, UpdatePathsWithFiltersAndParents) {
    const QVariantMap start = object(R"({"a":{"b":{"x":1}},"items":[{"k":"1","v":1},{"k":"2"},{"k":"1"}],
                                         "one":{"k":"1"}})");
    struct Case {
        const char* path;
        const char* after;  // the changed members of the document
    } cases[] = {
        {"a.b.$parent.c", R"({"a":{"b":{"x":1},"c":7}})"},
        {"a.$parent.c", R"({"c":7})"},
        {"a.$parent.$parent.c", R"({})"},
        {"$parent.c", R"({})"},
        {"a.b.$parent.$parent.c", R"({"c":7})"},
        {"items[{\"k\":\"1\"}].state", R"({"items":[{"k":"1","v":1,"state":7},{"k":"2"},{"k":"1","state":7}]})"},
        {"items[{\"k\":1}].state", R"({"items":[{"k":"1","v":1,"state":7},{"k":"2"},{"k":"1","state":7}]})"},
        {"items[{\"k\":\"3\"}].state", R"({})"},
        {"items[not json].state", R"({"items":[{"k":"1","v":1,"state":7},{"k":"2","state":7},{"k":"1","state":7}]})"},
        {"items[{\"k\":\"1.5\"}].state", R"({})"},
        {"items[{\"k\":\"1\"}].$parent.n", R"({"n":7})"},
        {"one[{\"k\":\"1\"}].state", R"({"one":{"k":"1","state":7}})"},
        {"one[{\"k\":\"2\"}].state", R"({})"},
        {"items.k.$parent.$parent.m", R"({"m":7})"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString key = QString::number(++n);
        create("_Asset", key, start);
        EXPECT_EQ(updateOne(key, QString::fromUtf8(c.path), "$set", 7), "SUCCESS") << c.path;
        QVariantMap expected = start;
        const QVariantMap changed = object(c.after);
        for (auto it = changed.begin(); it != changed.end(); ++it) expected.insert(it.key(), it.value());
        EXPECT_EQ(document("_Asset", key), QVariant(expected)) << c.path;
    }
}

TEST_F(SdsHandlerTest, UpdateOfSeveralDocuments) {
    create("_Asset", "1", object(R"({"v":0})"));
    create("_Asset", "2", object(R"({"v":0})"));
    auto op = [](const QString& path, const QString& oper, const QVariant& value) {
        return QVariantMap{{"_JSONPATH", path}, {"_OPERATOR", oper}, {"_NEWVALUE", value}};
    };
    auto du = [](const QVariant& collection, const QVariant& key, const QVariantList& ops) {
        return QVariantMap{{"_COLLECTION", collection}, {"_KEY", key}, {"_UPDATE", ops}};
    };
    // Document updates apply in order (two of one record: the second to what
    // the first wrote); a failing one writes nothing and the others are
    // still written.
    QVariantMap reply = call(sds("UPDATE", {{"_UPDATE", QVariantList{du("_Asset", "1", {op("a", "$set", 1)}),
                                                                     du("_Asset", "1", {op("b", "$set", 2)}),
                                                                     du("_Asset", "2", {op("c", "$set", 3), op("d", "$bad", 4)}),
                                                                     du("_Asset", "9", {op("e", "$set", 5)})}}}));
    EXPECT_EQ(reply.value("_ERROR").toString(), "CANNOT-FOUND");
    EXPECT_EQ(reply.value("_COMMAND").toString(), "UPDATE");
    EXPECT_EQ(document("_Asset", "1"), QVariant(object(R"({"v":0,"a":1,"b":2})")));
    EXPECT_EQ(document("_Asset", "2"), QVariant(object(R"({"v":0})")));

    // An empty collection or key stops processing; what came before is written.
    reply = call(sds("UPDATE", {{"_UPDATE", QVariantList{du("_Asset", "2", {op("x", "$set", 1)}),
                                                         du("", "1", {op("y", "$set", 1)}),
                                                         du("_Asset", "1", {op("z", "$set", 1)})}}}));
    EXPECT_EQ(reply.value("_ERROR").toString(), "COLLECTION-CANNOT-EMPTY");
    EXPECT_EQ(document("_Asset", "2"), QVariant(object(R"({"v":0,"x":1})")));
    EXPECT_EQ(document("_Asset", "1"), QVariant(object(R"({"v":0,"a":1,"b":2})")));
    EXPECT_EQ(error(sds("UPDATE", {{"_UPDATE", QVariantList{du("_Asset", "", {})}}})), "KEY-CANNOT-EMPTY");
    EXPECT_EQ(error(sds("UPDATE", {{"_UPDATE", "not a list"}})), "SUCCESS");
    EXPECT_EQ(error(sds("UPDATE")), "SUCCESS");
}

TEST_F(SdsHandlerTest, UpdateLeavesAStoredTextThatIsNotJson) {
    ASSERT_TRUE(store.handler->put(store.handler->makeKey("_Asset", "bad"), "not json {"));
    EXPECT_EQ(updateOne("bad", "state", "$set", "14"), "CANNOT-PARSE-JSON");
    EXPECT_EQ(store.stored("_Asset", "bad"), "not json {");
    // FIND offers it as an invalid value, which meets no query.
    EXPECT_EQ(found({{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"state", ""}}}}), QVariantList());
}

TEST_F(SdsHandlerTest, UpdateRefusesAResultTheReaderCouldNotReadBack) {
    QVariant nested = QVariantMap{};
    for (int i = 0; i < 300; ++i) nested = QVariantMap{{"n", nested}};
    ASSERT_EQ(create("_Asset", "deep", nested), "SUCCESS");
    // 300 levels of document with 300 levels of value set at its bottom.
    const QString bottom = QStringList(300, "n").join('.') + ".more";
    EXPECT_EQ(updateOne("deep", bottom, "$set", nested), "CANNOT-UPDATE");
    EXPECT_EQ(document("_Asset", "deep"), nested);
    EXPECT_EQ(updateOne("deep", "more", "$set", 1), "SUCCESS");
}

TEST_F(SdsHandlerTest, DocumentsLargerThanTheSettingAreRefused) {
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Store]\nMaxDocumentBytes=1000\n"));
    EXPECT_EQ(SdsHandler::maxDocumentBytes(), 1000);
    store.open();  // the handler reads the setting when it is made
    const QString big = SdsTestStore::json(QVariantMap{{"v", QString(995, 'x')}});
    EXPECT_EQ(create("_Asset", "big", QVariantMap{{"v", QString(995, 'x')}}), "DOCUMENT-TOO-LARGE");
    EXPECT_EQ(create("_Asset", "small", QVariantMap{{"v", QString(10, 'x')}}), "SUCCESS");
    EXPECT_EQ(updateOne("small", "w", "$set", QString(990, 'y')), "DOCUMENT-TOO-LARGE");
    EXPECT_EQ(document("_Asset", "small"), QVariant(QVariantMap{{"v", QString(10, 'x')}}));
    EXPECT_FALSE(store.handler->writeRecords({}, {{store.handler->makeKey("_Asset", "w"), big}}));
}

TEST_F(SdsHandlerTest, DeleteAndList) {
    create("_Asset", "1", QVariantMap{{"v", 1}});
    create("_Tags", "c", QVariantMap{{"v", 1}});
    QVariantMap reply = call(sds("DELETE", {{"_COLLECTION", "_Asset"}, {"_KEY", "1"}}));
    EXPECT_EQ(reply, (QVariantMap{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", "DELETE"}, {"_COLLECTION", "_Asset"},
                                  {"_KEY", "1"}, {"_ERROR", "SUCCESS"}, {"_SDSGUID", store.handler->sdsId()}}));
    EXPECT_EQ(error(sds("DELETE", {{"_COLLECTION", "_Asset"}, {"_KEY", "1"}})), "SUCCESS");
    EXPECT_EQ(error(sds("DELETE", {{"_KEY", "1"}})), "COLLECTION-CANNOT-EMPTY");
    EXPECT_EQ(error(sds("DELETE", {{"_COLLECTION", "_Asset"}})), "KEY-CANNOT-EMPTY");
    EXPECT_EQ(call(sds("LIST", {{"_COLLECTION", "ignored"}})).value("_DATA").toList(),
              (QVariantList{QVariantMap{{"_Collection", "_SDSINFO"}, {"_Key", "_SDSINFO"}},
                            QVariantMap{{"_Collection", "_Tags"}, {"_Key", "c"}}}));
}

TEST_F(SdsHandlerTest, StorageKeysAndDirectRecordOperations) {
    EXPECT_EQ(store.handler->makeKey("_Asset", "7&{X}"), R"({"_Collection":"_Asset","_Key":"7&{X}"})");
    for (const QString& odd : {QStringLiteral("q\"b\\s/"), QString(QStringLiteral("tab\tnl\n") + QChar(1)), QStringLiteral("é東\U0001F600")})
        EXPECT_EQ(store.handler->makeKey(odd, odd), SdsTestStore::json(QVariantMap{{"_Collection", odd}, {"_Key", odd}}));
    QString collection = "c", key = "k";
    store.handler->parseKey("not json", collection, key);
    EXPECT_EQ(collection, "c");
    EXPECT_EQ(key, "k");
    store.handler->parseKey("[1]", collection, key);
    EXPECT_EQ(collection, "");
    EXPECT_EQ(key, "");
    store.handler->parseKey(store.handler->makeKey("A", "B"), collection, key);
    EXPECT_EQ(collection, "A");
    EXPECT_EQ(key, "B");

    create("_Asset", "1", QVariantMap{{"v", 1}});
    create("_ASSET", "2", QVariantMap{{"v", 2}});
    create("_Tags", "3", QVariantMap{{"v", 3}});
    const QMap<QString, QString> assets = store.handler->getCollection("_asset");
    EXPECT_EQ(assets.keys(), (QStringList{"1", "2"}));
    EXPECT_EQ(assets.value("2"), R"({"v":2})");
    EXPECT_EQ(store.handler->get(""), "");
}

// --- Identifier and storage-version migration of stores in older layouts, built with LevelDB directly.

namespace {

class SdsMigrationTest : public ::testing::Test {
protected:
    // Writes records into a closed store with LevelDB itself, as an earlier
    // version of the service left them.
    void seed(const QMap<QString, QString>& records) {
        QDir().mkpath(store.path);
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB* opened = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(options, store.path.toStdString(), &opened).ok());
        std::unique_ptr<leveldb::DB> db(opened);
        for (auto it = records.begin(); it != records.end(); ++it)
            ASSERT_TRUE(db->Put(leveldb::WriteOptions(), it.key().toStdString(), it.value().toStdString()).ok());
    }
    QString key(const QString& collection, const QString& k) {
        return SdsTestStore::json(QVariantMap{{"_Collection", collection}, {"_Key", k}});
    }
    QString info(const QVariantMap& members) { return SdsTestStore::json(members); }
    static QString protectWithoutEntropy(const QString& text) {
        QByteArray plain = text.toLatin1();
        plain.append('\0');
        QByteArray blob;
        EXPECT_TRUE(DataProtection::protect(plain, QByteArray(), blob, DataProtection::Scope::CurrentUser, nullptr));
        return QString::fromLatin1(blob.toBase64());
    }
    QVariantMap storedInfo() { return SdsTestStore::parse(store.stored("_SDSINFO", "_SDSINFO")).toMap(); }

    const QString guid = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    SdsTestStore store;
};

}  // namespace

TEST_F(SdsMigrationTest, OldestLayoutLosesItsAssets) {
    seed({{key("_SDSINFO", "_SDSINFO"), info({{"_SDSGUID", MvQuillarySvcUtil::encryptString(guid)}})},
          {key("_Asset", "7&a"), R"({"id":"a"})"},
          {key("_asset", "7&b"), R"({"id":"b"})"},
          {key("_Tags", "t"), R"({"clientId":"x"})"}});
    store.open();
    EXPECT_EQ(store.handler->sdsId(), guid);
    EXPECT_TRUE(store.handler->getCollection("_Asset").isEmpty());
    EXPECT_EQ(store.stored("_Tags", "t"), R"({"clientId":"x"})");
    EXPECT_EQ(storedInfo().value("_SDSVERSION"), QVariant("2"));
}

TEST_F(SdsMigrationTest, VersionOneAssetsGainTheNewMembers) {
    seed({{key("_SDSINFO", "_SDSINFO"),
           info({{"_SDSGUID", MvQuillarySvcUtil::encryptString(guid)}, {"_CIPHER", 1}, {"_SDSVERSION", "1"}})},
          {key("_Asset", "7&a"), R"({"id":"a","visible":"0","newzel":"L&1&X&B"})"},
          {key("_Asset", "7&bad"), "not json"},
          {key("_Tags", "t"), R"({"clientId":"x"})"}});
    store.open();
    EXPECT_EQ(store.handler->sdsId(), guid);
    EXPECT_EQ(storedInfo().value("_SDSVERSION"), QVariant("2"));
    EXPECT_EQ(SdsTestStore::parse(store.stored("_Asset", "7&a")),
              QVariant(object(R"({"id":"a","visible":"1","newzel":"","solType":"core","unitType":"update",
                                  "publisher":"Melverin Inc."})")));
    EXPECT_EQ(store.stored("_Asset", "7&bad"), "not json") << "a text that is not JSON is kept as it is";
    EXPECT_EQ(store.stored("_Tags", "t"), R"({"clientId":"x"})");
}

TEST_F(SdsMigrationTest, IdentifierProtectedWithoutEntropyIsReprotected) {
    seed({{key("_SDSINFO", "_SDSINFO"),
           info({{"_SDSGUID", protectWithoutEntropy(guid)}, {"_SDSVERSION", "2"}, {"extra", "kept"}})}});
    store.open();
    EXPECT_EQ(store.handler->sdsId(), guid);
    const QVariantMap record = storedInfo();
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(record.value("_SDSGUID").toString()), guid);
    EXPECT_EQ(record.value("_CIPHER"), QVariant(qlonglong(1)));
    EXPECT_EQ(record.value("extra"), QVariant("kept"));
    const QString reprotected = record.value("_SDSGUID").toString();
    store.open();
    EXPECT_EQ(store.handler->sdsId(), guid);
    EXPECT_EQ(storedInfo().value("_SDSGUID").toString(), reprotected) << "read directly at the next start";
}

TEST_F(SdsMigrationTest, UnreadableIdentifierIsReplaced) {
    for (const QVariantMap& record : {QVariantMap{{"_SDSVERSION", "2"}}, QVariantMap{{"_SDSGUID", "garbage"}, {"_SDSVERSION", "2"}}}) {
        store.close();
        QDir(store.path).removeRecursively();
        seed({{key("_SDSINFO", "_SDSINFO"), info(record)}});
        store.open();
        const QString id = store.handler->sdsId();
        EXPECT_EQ(id.size(), 38);
        EXPECT_NE(id, guid);
        EXPECT_EQ(MvQuillarySvcUtil::decryptString(storedInfo().value("_SDSGUID").toString()), id);
        EXPECT_EQ(storedInfo().value("_CIPHER"), QVariant(qlonglong(1)));
    }
}

TEST_F(SdsMigrationTest, RecordsWithoutInformationRecordAreDataBroken) {
    seed({{key("_Asset", "7&a"), R"({"id":"a"})"}});
    store.open();
    EXPECT_TRUE(store.handler->sdsId().isEmpty());
    for (const char* command : {"VERSION", "LIST", "FIND", "CREATE", "NOPE"})
        EXPECT_EQ(store.call(SdsTestStore::sds(command)), (QVariantMap{{"_PROTOCOL", "SDS-V1"}, {"_ERROR", "DATA-BROKEN"}}));
    EXPECT_EQ(store.handler->getCollection("_Asset").value("7&a"), R"({"id":"a"})");
    store.open();
    EXPECT_TRUE(store.handler->sdsId().isEmpty()) << "nothing recreates the record";
}

// --- Failing writes are reported, never taken for success.

namespace {

// A store whose writes fail once told to.
class FailingController : public LevelDBController {
public:
    using LevelDBController::LevelDBController;
    bool put(const QString& key, const QString& value) override { return !failWrites && LevelDBController::put(key, value); }
    bool remove(const QString& key) override { return !failWrites && LevelDBController::remove(key); }
    bool commitBatch() override {
        if (!failWrites) return LevelDBController::commitBatch();
        clearBatch();  // nothing reaches the disk, and the batch is closed as after a real failure
        LevelDBController::commitBatch();
        return false;
    }
    bool failWrites = false;
};

}  // namespace

TEST(SdsHandlerFailureTest, WriteFailuresGiveErrorWords) {
    FailingController db(TestEnv::root() + "/failing.sds");
    SdsHandler handler(&db);
    ASSERT_TRUE(handler.initialize());
    auto call = [&](const QVariantMap& request) {
        QVariantMap reply;
        handler.process(request, reply);
        return reply.value("_ERROR").toString().toStdString();
    };
    ASSERT_EQ(call(SdsTestStore::sds("CREATE", {{"_COLLECTION", "C"}, {"_KEY", "1"}, {"_VALUE", "{}"}})), "SUCCESS");
    db.failWrites = true;
    EXPECT_EQ(call(SdsTestStore::sds("CREATE", {{"_COLLECTION", "C"}, {"_KEY", "2"}, {"_VALUE", "{}"}})), "CANNOT-CREATE");
    EXPECT_EQ(call(SdsTestStore::sds("DELETE", {{"_COLLECTION", "C"}, {"_KEY", "1"}})), "CANNOT-DELETE");
    const QVariantMap operation{{"_JSONPATH", "a"}, {"_OPERATOR", "$set"}, {"_NEWVALUE", 1}};
    const QVariantMap update{{"_COLLECTION", "C"}, {"_KEY", "1"}, {"_UPDATE", QVariantList{operation}}};
    EXPECT_EQ(call(SdsTestStore::sds("UPDATE", {{"_UPDATE", QVariantList{update}}})), "CANNOT-UPDATE");
    EXPECT_FALSE(handler.writeRecords({}, {{handler.makeKey("C", "3"), "{}"}}));
    db.failWrites = false;
    EXPECT_EQ(call(SdsTestStore::sds("UPDATE", {{"_UPDATE", QVariantList{update}}})), "SUCCESS");
}

TEST(SdsHandlerFailureTest, AnIdentifierThatCannotBeStoredIsNotUsed) {
    FailingController db(TestEnv::root() + "/failing.sds");
    db.failWrites = true;
    SdsHandler handler(&db);
    EXPECT_FALSE(handler.initialize());
    EXPECT_TRUE(handler.sdsId().isEmpty());
    QVariantMap reply;
    handler.process(SdsTestStore::sds("VERSION"), reply);
    EXPECT_EQ(reply.value("_ERROR").toString(), "DATA-BROKEN");
}

TEST(SdsHandlerFailureTest, AFailedMigrationLeavesTheOldVersionToRetry) {
    const QString path = TestEnv::root() + "/failing.sds";
    const QString infoKey = R"({"_Collection":"_SDSINFO","_Key":"_SDSINFO"})";
    const QString assetKey = R"({"_Collection":"_Asset","_Key":"7&a"})";
    {
        LevelDBController db(path);
        db.put(infoKey, SdsTestStore::json(QVariantMap{{"_SDSGUID", MvQuillarySvcUtil::encryptString("{G}")}, {"_SDSVERSION", "1"}}));
        db.put(assetKey, R"({"id":"a"})");
    }
    {
        FailingController db(path);
        db.failWrites = true;
        SdsHandler handler(&db);
        EXPECT_FALSE(handler.initialize());
        QString value;
        db.get(assetKey, value);
        EXPECT_EQ(value, R"({"id":"a"})");
    }
    LevelDBController db(path);
    SdsHandler handler(&db);
    EXPECT_TRUE(handler.initialize());
    EXPECT_EQ(SdsTestStore::parse(handler.get(assetKey)).toMap().value("solType"), QVariant("core"));
}
