// The document store served by the running service over its local sockets:
// every command with its replies, who may use it, bad input, and what a
// SIGKILL leaves in the store.
#include "ServiceRunner.h"

#include "IPCStreamReader.h"
#include "LevelDBController.h"
#include "MvQuillarySvcUtil.h"
#include "MvQuillaryUtil.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSet>

#include <csignal>
#include <unistd.h>

namespace {

const QString kServer = QStringLiteral("QuillaryServiceRequestManager");

QVariantMap sds(const QString& command, const QVariantMap& more = {}) {
    QVariantMap request{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", command}};
    for (auto it = more.begin(); it != more.end(); ++it) request.insert(it.key(), it.value());
    return request;
}

QVariantMap updateOf(const QVariant& collection, const QVariant& key, const QString& path, const QString& op) {
    const QVariantMap operation{{"_JSONPATH", path}, {"_OPERATOR", op}, {"_NEWVALUE", "14"}};
    return sds("UPDATE", {{"_UPDATE", QVariantList{QVariantMap{
                                          {"_COLLECTION", collection}, {"_KEY", key}, {"_UPDATE", QVariantList{operation}}}}}});
}

QString storePath() { return MvQuillarySvcUtil::getDataPath() + QStringLiteral("SecureDataStorage.sds"); }

std::string errorOf(const QVariant& reply) { return reply.toMap().value("_ERROR").toString().toStdString(); }

struct Case {
    const char* name;
    QVariantMap request;
    const char* error;
};

}  // namespace

TEST(SdsServiceTest, EveryCommandOverTheSocket) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({})) << service.errorOutput().toStdString();
    const QString doc = R"({"id":"A","state":0,"files":[{"name":"a.msi"}]})";
    const QList<Case> cases{
        {"version", sds("VERSION"), "SUCCESS"},
        {"create", sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&A"}, {"_VALUE", doc}}), "SUCCESS"},
        {"createAgain", sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&A"}, {"_VALUE", "{}"}}), "ALREADY-EXIST"},
        {"createNotJson", sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&B"}, {"_VALUE", "{nope"}}), "CANNOT-PARSE-JSON"},
        {"createNoCollection", sds("CREATE", {{"_KEY", "7&B"}, {"_VALUE", "{}"}}), "COLLECTION-CANNOT-EMPTY"},
        {"createNoKey", sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_VALUE", "{}"}}), "KEY-VALUE-CANNOT-EMPTY"},
        {"findByKey", sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&A"}}), "SUCCESS"},
        {"findMissing", sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&Z"}}), "CANNOT-FOUND"},
        {"findNothingAsked", sds("FIND", {{"_COLLECTION", "_Asset"}}), "CANNOT-FOUND"},
        {"findNoCollection", sds("FIND", {{"_KEY", "7&A"}}), "COLLECTION-CANNOT-EMPTY"},
        {"update", updateOf("_Asset", "7&A", "state", "$set"), "SUCCESS"},
        {"findByQuery", sds("FIND", {{"_COLLECTION", "_asset"}, {"_QUERY", QVariantMap{{"state", 14}}},
                                     {"_PROJECTION", QVariantMap{{"files.name", 1}}}}), "SUCCESS"},
        {"updateOperator", updateOf("_Asset", "7&A", "state", "$inc"), "OPERATOR-NOT-SUPPORT"},
        {"updatePath", updateOf("_Asset", "7&A", "", "$set"), "JSONPATH-CANNOT-EMPTY"},
        {"updateMissing", updateOf("_Asset", "7&Z", "state", "$set"), "CANNOT-FOUND"},
        {"updateNoKey", updateOf("_Asset", "", "state", "$set"), "KEY-CANNOT-EMPTY"},
        {"updateNoCollection", updateOf("", "7&A", "state", "$set"), "COLLECTION-CANNOT-EMPTY"},
        {"delete", sds("DELETE", {{"_COLLECTION", "_Asset"}, {"_KEY", "7&Z"}}), "SUCCESS"},
        {"deleteNoKey", sds("DELETE", {{"_COLLECTION", "_Asset"}}), "KEY-CANNOT-EMPTY"},
        {"deleteNoCollection", sds("DELETE", {{"_KEY", "7&A"}}), "COLLECTION-CANNOT-EMPTY"},
        {"list", sds("LIST"), "SUCCESS"},
        {"unknownCommand", sds("find"), "COMMAND-NOT-SUPPORT"},
    };
    QVariantList steps;
    for (const Case& c : cases) steps << sendStep(c.request);
    QString error;
    const QVariantList replies = runPlainClient(kServer, steps, {}, &error);
    ASSERT_EQ(replies.size(), cases.size()) << error.toStdString();
    const QString id = replies.at(0).toMap().value("_SDSGUID").toString();
    EXPECT_EQ(id.size(), 38);
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(errorOf(replies.at(i)), cases.at(i).error) << cases.at(i).name;
        EXPECT_EQ(replies.at(i).toMap().value("_SDSGUID").toString(), id) << cases.at(i).name;
        EXPECT_EQ(replies.at(i).toMap().value("_PROTOCOL").toString(), "SDS-V1") << cases.at(i).name;
    }
    auto reply = [&](const char* name) {
        for (int i = 0; i < cases.size(); ++i)
            if (QLatin1String(cases.at(i).name) == QLatin1String(name)) return replies.at(i).toMap();
        return QVariantMap();
    };
    EXPECT_EQ(reply("version").value("_DATA").toString(), "1.0");
    EXPECT_EQ(reply("create").value("_KEY").toString(), "7&A");
    EXPECT_EQ(reply("findByKey").value("_DATA").toList().value(0).toMap().value("_DATA"),
              QVariant(QVariantMap{{"id", "A"}, {"state", 0}, {"files", QVariantList{QVariantMap{{"name", "a.msi"}}}}}));
    EXPECT_EQ(reply("findByQuery").value("_DATA"),
              QVariant(QVariantList{QVariantMap{{"_KEY", "7&A"}, {"_DATA", QVariantMap{{"files.name", QVariantList{"a.msi"}}}}}}));
    EXPECT_EQ(reply("list").value("_DATA").toList().size(), 2);
    // A protocol no handler serves does not reach the store.
    const QVariantList other = runPlainClient(kServer, {sendStep(sds("VERSION", {{"_PROTOCOL", "SDS-V2"}}))});
    ASSERT_EQ(other.size(), 1);
    EXPECT_EQ(other.at(0).toMap().value("ErrorCode").toInt(), 3);

    // A store that lost its information record answers "DATA-BROKEN".
    ASSERT_TRUE(service.stop(SIGTERM));
    {
        LevelDBController db(storePath());
        ASSERT_TRUE(db.remove(R"({"_Collection":"_SDSINFO","_Key":"_SDSINFO"})"));
    }
    ServiceRunner again;
    ASSERT_TRUE(again.start({}));
    const QVariantList broken = runPlainClient(kServer, {sendStep(sds("VERSION"))});
    ASSERT_EQ(broken.size(), 1);
    EXPECT_EQ(broken.at(0).toMap(), (QVariantMap{{"_PROTOCOL", "SDS-V1"}, {"_ERROR", "DATA-BROKEN"}}));
}

TEST(SdsServiceTest, AnyLocalClientReadsOnlyMachineWideCollections) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as a second account (nobody)";
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    ServiceRunner::openRootForOtherAccounts();
    const QVariantList seed{sendStep(sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&P"}, {"_VALUE", R"({"state":14})"}})),
                            sendStep(sds("CREATE", {{"_COLLECTION", "_Entitlement"}, {"_KEY", "u&P"}, {"_VALUE", "{}"}}))};
    ASSERT_EQ(runPlainClient(kServer, seed).size(), 2);
    struct Step {
        QVariantMap request;
        const char* error;  // "ACCESS-DENIED": refused by the dispatch
    } table[] = {
        {sds("VERSION"), "SUCCESS"},
        {sds("LIST"), "SUCCESS"},
        {sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&P"}}), "SUCCESS"},
        {sds("FIND", {{"_COLLECTION", "_ProdInfo"}, {"_QUERY", QVariantMap{{"a", ""}}}}), "SUCCESS"},
        {sds("FIND", {{"_COLLECTION", "_Entitlement"}, {"_KEY", "u&P"}}), "ACCESS-DENIED"},
        {sds("FIND", {{"_COLLECTION", "_Tags"}, {"_QUERY", QVariantMap{{"clientId", ""}}}}), "ACCESS-DENIED"},
        {sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&Q"}, {"_VALUE", "{}"}}), "ACCESS-DENIED"},
        {updateOf("_Asset", "1&P", "state", "$set"), "ACCESS-DENIED"},
        {sds("DELETE", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&P"}}), "ACCESS-DENIED"},
    };
    QVariantList steps;
    for (const Step& s : table) steps << sendStep(s.request);
    QString error;
    const QVariantList replies = runPlainClient(kServer, steps, {"--uid", "65534"}, &error);
    ASSERT_EQ(replies.size(), steps.size()) << error.toStdString();
    for (int i = 0; i < steps.size(); ++i) EXPECT_EQ(errorOf(replies.at(i)), table[i].error) << i;
    EXPECT_EQ(replies.at(1).toMap().value("_DATA"),
              QVariant(QVariantList{QVariantMap{{"_Collection", "_Asset"}, {"_Key", "1&P"}}}));
    const QVariantList after = runPlainClient(kServer, {sendStep(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&Q"}}))});
    EXPECT_EQ(errorOf(after.value(0)), "CANNOT-FOUND");
}

TEST(SdsServiceTest, BadInputGetsAnErrorWordAndTheServiceKeepsAnswering) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    const QString deepJson = QString("[").repeated(100000) + QString("]").repeated(100000);
    const QString bigDocument = "{\"v\":\"" + QString(12 << 20, 'x') + "\"}";
    const QVariantList steps{
        sendStep(sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "ok"}, {"_VALUE", "{\"a\":{\"b\":1}}"}})),
        sendStep(sds("CREATE", {{"_COLLECTION", QVariantList{1}}, {"_KEY", QVariantMap{}}, {"_VALUE", 5}})),
        sendStep(sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "deep"}, {"_VALUE", deepJson}})),
        sendStep(sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "big"}, {"_VALUE", bigDocument}})),
        sendStep(sds("UPDATE", {{"_UPDATE", "not a list"}})),
        sendStep(sds("UPDATE", {{"_UPDATE", QVariantList{1, "x", QVariantList{}}}})),
        sendStep(sds("UPDATE", {{"_UPDATE", QVariantList{QVariantMap{{"_COLLECTION", "_Asset"}, {"_KEY", "ok"}, {"_UPDATE", "x"}}}}})),
        sendStep(updateOf("_Asset", "ok", "a[{not json].b.$parent.$parent.$parent.c", "$set")),
        sendStep(updateOf("_Asset", "ok", "a.b", "$nope")),
        sendStep(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_QUERY", "a list would be"}, {"_PROJECTION", QVariantList{1}}})),
        sendStep(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_QUERY", QVariantMap{{"...", QVariantMap{}}, {"a..b", 1}}}})),
        sendStep(sds(QString(100000, 'C'))),
        QVariantMap{{"raw", "{\"_PROTOCOL\":\"SDS-V1\",\"_COMMAND\":\"LIST\",\"x\":" + deepJson + "}"}},
        sendStep(sds("VERSION")),
    };
    QString error;
    const QVariantList replies = runPlainClient(kServer, steps, {}, &error);
    ASSERT_EQ(replies.size(), 13) << error.toStdString();
    const char* expected[] = {"SUCCESS",           "COLLECTION-CANNOT-EMPTY", "CANNOT-PARSE-JSON", "DOCUMENT-TOO-LARGE",
                              "SUCCESS",           "COLLECTION-CANNOT-EMPTY", "SUCCESS",          "SUCCESS",
                              "OPERATOR-NOT-SUPPORT", "CANNOT-FOUND",          "SUCCESS",          "COMMAND-NOT-SUPPORT",
                              "SUCCESS"};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(errorOf(replies.at(i)), expected[i]) << i;
    EXPECT_EQ(replies.at(12).toMap().value("_DATA").toString(), "1.0") << "the unreadable message got no reply";

    // A document beyond what a connection may hold drops that connection only.
    const QString hugeDocument = "{\"v\":\"" + QString(40 << 20, 'x') + "\"}";
    const QVariantList afterHuge = runPlainClient(
        kServer, {sendStep(sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "huge"}, {"_VALUE", hugeDocument}})),
                  QVariantMap{{"reconnect", true}}, sendStep(sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "ok"}}))});
    ASSERT_EQ(afterHuge.size(), 2);
    EXPECT_FALSE(afterHuge.at(0).isValid());
    EXPECT_EQ(errorOf(afterHuge.at(1)), "SUCCESS");
    EXPECT_TRUE(service.isRunning());
}

TEST(SdsServiceTest, AcknowledgedWritesSurviveSigkill) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    QLocalSocket socket;
    socket.connectToServer(ServiceRunner::socketPath(kServer));
    ASSERT_TRUE(socket.waitForConnected(10000));

    auto documentText = [](int i) {
        return QStringLiteral("{\"n\":%1,\"pad\":\"%2\",\"tail\":%1}").arg(i).arg(QString(1000 + (i % 7) * 300, QChar('a' + i % 26)));
    };
    QSet<int> acknowledged;
    int sent = 0;
    const int killAfter = 300;
    IPCStreamReader reader(64 << 20);
    QDeadlineTimer deadline(120000);
    while (acknowledged.size() < killAfter && !deadline.hasExpired()) {
        // Eight writes in flight at any time, so the kill meets some unanswered.
        while (sent - acknowledged.size() < 8) {
            QString json;
            MvQuillaryUtil::QVariantToJson(sds("CREATE", {{"_COLLECTION", "Stream"}, {"_KEY", QString::number(sent)},
                                                          {"_VALUE", documentText(sent)}}),
                                           json);
            socket.write(json.toUtf8());
            ++sent;
        }
        socket.flush();
        socket.waitForReadyRead(1000);
        reader.append(socket.readAll());
        QByteArray unit;
        while (reader.next(unit)) {
            QVariantMap reply;
            MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(unit), reply);
            ASSERT_EQ(reply.value("_ERROR").toString(), "SUCCESS");
            acknowledged.insert(reply.value("_KEY").toInt());
        }
    }
    ASSERT_GE(acknowledged.size(), killAfter);  // replies read together may pass it
    // The kill comes while more writes stream in.
    for (int i = 0; i < 16; ++i, ++sent) {
        QString json;
        MvQuillaryUtil::QVariantToJson(sds("CREATE", {{"_COLLECTION", "Stream"}, {"_KEY", QString::number(sent)},
                                                      {"_VALUE", documentText(sent)}}),
                                       json);
        socket.write(json.toUtf8());
        if (i == 4) socket.flush();
    }
    socket.flush();
    ::kill(service.pid(), SIGKILL);
    ASSERT_TRUE(service.waitForExit(30000));
    socket.abort();

    LevelDBController db(storePath());
    ASSERT_TRUE(db.lastStatus().ok()) << db.lastStatus().ToString();
    for (int i : std::as_const(acknowledged)) {
        QString value;
        ASSERT_TRUE(db.get(QStringLiteral(R"({"_Collection":"Stream","_Key":"%1"})").arg(i), value)) << i;
        EXPECT_EQ(value, documentText(i)) << i;
    }
    // Writes in flight at the kill are there whole or not at all.
    int inFlightStored = 0;
    for (int i = 0; i < sent; ++i) {
        if (acknowledged.contains(i)) continue;
        QString value;
        if (!db.get(QStringLiteral(R"({"_Collection":"Stream","_Key":"%1"})").arg(i), value)) continue;
        ++inFlightStored;
        EXPECT_EQ(value, documentText(i)) << i;
    }
    RecordProperty("writes_in_flight_found_whole", inFlightStored);
}
