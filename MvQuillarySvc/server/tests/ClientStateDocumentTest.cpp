/*
 * Checks the JSON text that createClientState writes for a client, in the form fed by a store and
 * in the form fed by a deployment image. A test first registers the client with the bed's session
 * manager, because the user and device values come in with that request. It then puts products,
 * assets or tags in place, builds the document and reads it back by path. The raw bytes are kept
 * next to the parsed object, since the order of members shows only in the text.
 */
#include "ClientStateDocument.h"
#include "ClientStateTestBed.h"

#include "CommandLine.h"
#include "DeployMgr.h"
#include "Logging.h"
#include "SysInfoUtil.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The bed's constructor makes a new store and new managers for each test, so no registration or
// asset carries over through them. build() leaves the last text and nonce in the members below for
// checks the parsed object can't serve.
class ClientStateDocumentTest : public ::testing::Test, public ClientStateBed {
protected:
    // Builds the service form; the body as parsed JSON.
    bool build(QJsonObject& out) {
        // A call that is refused early must not leave the bytes of an earlier document to be read
        // as its own.
        body.clear();
        // On refusal out stays as it was. The nonce is handed in directly, so a test can see
        // whether a refused call changed it.
        if (!createClientState(sds.get(), kClient, settings.get(), sessions.get(), body, nonce)) return false;
        QJsonParseError error;
        out = QJsonDocument::fromJson(body, &error).object();
        // Malformed text parses to an empty object, which would look like a document without
        // members, so the parse error decides.
        return error.error == QJsonParseError::NoError;
    }
    QByteArray body;
    QString nonce;
};

// The members a document's top level shows, in the order of the text.
QStringList topLevelOrder(const QByteArray& body) {
    // Pairs compare by position first, so sorting them puts the names in text order. A QJsonObject
    // can't give this order because it sorts its keys.
    QList<QPair<qsizetype, QString>> found;
    // Only these eight names are looked for. An unexpected ninth member goes unnoticed here, which
    // is why the first test also counts the keys.
    for (const char* name : {"hardwareProfile", "nonce", "osProfile", "quillaryProfile", "softwareProfile", "tags",
                             "timeStamp", "userProfile"}) {
        // The colon must follow the quote directly, so this needs compact JSON. The first match at
        // any depth counts. In {"nonce":"x","tags":{}} the names are found at 1 and 13.
        const qsizetype at = body.indexOf(QByteArray("\"") + name + "\":");
        if (at >= 0) found.append({at, QString::fromLatin1(name)});
    }
    std::sort(found.begin(), found.end());
    QStringList names;
    for (const auto& f : found) names.append(f.second);
    return names;
}

}  // namespace

TEST_F(ClientStateDocumentTest, TheServiceFormDescribesUserServiceMachineAndProducts) {
    // The bed's session clock stands still at kNow, so this token has two hours left whatever the
    // real time is.
    ASSERT_TRUE(signIn("secret-token", kNow + 7200));
    // The install language is written with an underscore and expected in the document with a
    // hyphen, as fr-FR.
    TestEnv::writeFile(ini, "[General]\nLocale=de-DE\nInstallLanguage=fr_FR\n");
    // Registry-library records (source 1), one with a package, and one
    // package of the product-identifier component (source 0).
    WatchFixtures::writeInstalled({{"{P1}", "L1", "2015", "B1", 5, "One", "{PKG1}"}, {"{P2}", "L2", "2016", "B2", 5, "Two", ""}});
    // The four nested ids are joined with "&" to the expected zel, L3&2020&X&B7; the first two
    // also give line and version.
    WatchFixtures::writePackages(R"(<r><zelvalue><a id="L3"><b id="2020"><c id="X"><d id="B7"/></c></b></a></zelvalue></r>)");
    // Assets: installed (left out), with zel2, with newzel, with neither.
    ASSERT_TRUE(sds->saveAsset(Asset({{"id", "A14"}, {"type", 7}, {"state", "14"}, {"zel2", "Z14"}})));
    // A1 is expected under pending products2, while A2 and A3 belong under pending products. It is
    // the only asset with a date.
    ASSERT_TRUE(sds->saveAsset(Asset({{"id", "A1"}, {"type", 7}, {"state", 0}, {"zel2", "Z1"}, {"lastUpdatedDate", "2026-01-02"}})));
    ASSERT_TRUE(sds->saveAsset(Asset({{"id", "A2"}, {"type", 5}, {"state", 7}, {"newzel", "L1&2015&X&B2"}})));
    ASSERT_TRUE(sds->saveAsset(Asset({{"id", "A3"}, {"type", 6}})));
    // One text and one number, to show that a tag keeps its JSON type: n is compared with the
    // number 2, not with "2".
    ASSERT_TRUE(sds->saveTags(kClient, {{"clientId", kClient}, {"tags", QVariantMap{{"segment", "beta"}, {"n", 2}}}}));

    QJsonObject doc;
    ASSERT_TRUE(build(doc));
    EXPECT_EQ(topLevelOrder(body), (QStringList{"hardwareProfile", "nonce", "osProfile", "quillaryProfile",
                                                 "softwareProfile", "tags", "timeStamp", "userProfile"}));
    EXPECT_EQ(doc.keys().size(), 8);
    EXPECT_EQ(doc.value("nonce").toString(), nonce);

    // Numeric path parts index arrays. A path that doesn't exist yields an undefined value, which
    // equals none of the expected ones. The system values are asked for at run time, so the table
    // holds on any machine.
    const struct { const char* path; QJsonValue expected; } cases[] = {
        {"hardwareProfile/processor", SysInfoUtil::getProcessorFamily()},
        {"osProfile/compDescription", SysInfoUtil::getComputerDescription()},
        {"osProfile/compName", SysInfoUtil::getComputerName()},
        {"osProfile/name", SysInfoUtil::getOsName()},
        {"osProfile/platform", "Win"},
        {"osProfile/sysType", SysInfoUtil::getSystemType()},
        {"osProfile/version", SysInfoUtil::getOsVersion()},
        {"quillaryProfile/clientType", "SKERROW"},
        {"quillaryProfile/clientVersion", settings->version()},
        {"quillaryProfile/deviceId", "device-1"},
        {"quillaryProfile/sdsId", store.handler->sdsId()},
        {"userProfile/lang", "de-DE"},
        {"userProfile/mvUserId", "web-7"},
        {"userProfile/nativeUserName", "dom\\user"},
        {"userProfile/oauthToken", "secret-token"},
        {"userProfile/prodLangLocale", "fr-FR"},
        {"userProfile/vorxGuid", "guid-7"},
        {"tags/segment", "beta"},
        {"tags/n", 2},
        // The component's package first, then the registry's records.
        {"softwareProfile/installed/products/0", QJsonObject{{"line", "L3"}, {"version", "2020"}, {"zel", "L3&2020&X&B7"}}},
        {"softwareProfile/installed/products2/0",
         QJsonObject{{"line", "L1"}, {"version", "2015"}, {"zel2", "{P1}"}, {"packages", QJsonArray{QJsonObject{{"zel2", "{PKG1}"}}}}}},
        {"softwareProfile/installed/products2/1", QJsonObject{{"line", "L2"}, {"version", "2016"}, {"zel2", "{P2}"}}},
        {"softwareProfile/pending/products2", QJsonArray{QJsonObject{{"lastUpdatedDate", "2026-01-02"}, {"zel2", "Z1"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonAt(doc, c.path), c.expected) << c.path;
    // The table looks only at given indexes; the sizes rule out further entries behind them.
    EXPECT_EQ(jsonAt(doc, "softwareProfile/installed/products").toArray().size(), 1);
    EXPECT_EQ(jsonAt(doc, "softwareProfile/installed/products2").toArray().size(), 2);

    // Pending package entries: the one with newzel, the one without (null).
    QJsonArray pending = jsonAt(doc, "softwareProfile/pending/products").toArray();
    ASSERT_EQ(pending.size(), 2);
    QStringList zels;
    for (const QJsonValue& v : pending) {
        // Neither asset has a date, yet the member must be there as an empty text; a missing one
        // would compare as undefined and fail.
        EXPECT_EQ(v.toObject().value("lastUpdatedDate"), QJsonValue(""));
        // toString() turns a JSON null into an empty text, so null gets a word of its own here. A
        // missing member isn't null and would show up as "".
        zels.append(v.toObject().value("zel").isNull() ? "null" : v.toObject().value("zel").toString());
    }
    // The test doesn't depend on the order of the pending entries.
    zels.sort();
    EXPECT_EQ(zels, (QStringList{"L1&2015&X&B2", "null"}));

    const QDateTime stamp = QDateTime::fromString(doc.value("timeStamp").toString(), Qt::ISODate);
    EXPECT_TRUE(stamp.isValid());
    // The text has to carry its UTC mark, because Qt reads an ISO time without a zone as local
    // time.
    EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    // The stamp is compared with the system clock, not with the bed's fixed kNow.
    EXPECT_LT(std::abs(stamp.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST_F(ClientStateDocumentTest, AnEmptyMachineAndAnUnsignedUserStillGetADocument) {
    ASSERT_TRUE(registerClient());
    QJsonObject doc;
    ASSERT_TRUE(build(doc));
    // No tags were saved, so the member is missing altogether instead of being empty.
    EXPECT_EQ(topLevelOrder(body), (QStringList{"hardwareProfile", "nonce", "osProfile", "quillaryProfile",
                                                 "softwareProfile", "timeStamp", "userProfile"}));
    const QJsonObject user = doc.value("userProfile").toObject();
    EXPECT_FALSE(user.contains("oauthToken"));
    EXPECT_FALSE(user.contains("prodLangLocale"));
    // Unlike the token and the install language, which drop out when unknown, the user id stays as
    // an empty text.
    EXPECT_EQ(user.value("mvUserId"), QJsonValue(""));
    const QJsonObject empty{{"products", QJsonArray()}, {"products2", QJsonArray()}};
    EXPECT_EQ(jsonAt(doc, "softwareProfile/installed"), empty);
    EXPECT_EQ(jsonAt(doc, "softwareProfile/pending"), empty);

    // Each document has a nonce of its own: braces and upper-case hex.
    const QString first = nonce;
    ASSERT_TRUE(build(doc));
    EXPECT_NE(nonce, first);
    // 36 characters of a hyphenated UUID and the two braces.
    EXPECT_EQ(nonce.size(), 38);
    EXPECT_EQ(nonce, nonce.toUpper());
    EXPECT_FALSE(QUuid::fromString(nonce).isNull());
}

TEST_F(ClientStateDocumentTest, NoDocumentWithoutAValidTokenAStoreOrADevice) {
    const struct { const char* name; std::function<void(ClientStateDocumentTest&)> setUp; } cases[] = {
        {"token expires within 15 minutes", [](ClientStateDocumentTest& t) { ASSERT_TRUE(t.signIn("secret-token", kNow + 100)); }},
        {"no device identifier", [](ClientStateDocumentTest& t) { ASSERT_TRUE(t.registerClient({{"_DEVICEID", ""}})); }},
        {"no store", [](ClientStateDocumentTest& t) {
             ASSERT_TRUE(t.registerClient());
             // The client is registered first, so the store is the only thing missing when
             // sds.get() hands over null.
             t.sds.reset();
         }},
    };
    for (const auto& c : cases) {
        // A case may drop the manager, so each round starts with a new one.
        sds = std::make_unique<SdsManager>(store.handler.get());
        c.setUp(*this);
        // The marker shows that a refused call leaves the caller's nonce alone.
        nonce = "{KEPT}";
        QJsonObject doc;
        EXPECT_FALSE(build(doc)) << c.name;
        EXPECT_EQ(nonce, "{KEPT}") << c.name;
    }
    // The token reaches no broadcast and no text of a notification (the
    // session's own client is sent its token as "CurrentToken" to refresh it).
    for (const QVariantMap& message : ipc.broadcasts)
        EXPECT_FALSE(QJsonDocument::fromVariant(message).toJson().contains("secret-token"));
    for (const auto& [client, message] : ipc.posts)
        for (const char* text : {"ErrorMessage", "ErrorString"})
            EXPECT_FALSE(message.value(text).toString().contains("secret-token")) << text;
}

TEST_F(ClientStateDocumentTest, TheLoggedDocumentLeavesTheSecretsOut) {
    // The log level belongs to the one Logging instance of the process, so it is set back to INFO
    // at the end.
    Logging::instance().init(TestEnv::root() + "/log", TRACE);
    ASSERT_TRUE(signIn("secret-token", kNow + 7200));
    QJsonObject doc;
    ASSERT_TRUE(build(doc));
    // The document itself does hold the token, so its absence from the log below is the work of
    // the logging.
    EXPECT_EQ(jsonAt(doc, "userProfile/oauthToken"), QJsonValue("secret-token"));
    const QByteArray log = TestEnv::readFile(Logging::instance().getLoggingFilePath());
    // Without this check, the two for absent secrets would also pass on a log that has no document
    // in it.
    EXPECT_TRUE(log.contains("Client state:")) << log.right(2000).constData();
    // JSON writes the single backslash as two, and the C++ literal doubles each of them again.
    EXPECT_TRUE(log.contains("dom\\\\user"));
    EXPECT_FALSE(log.contains("device-1"));
    EXPECT_FALSE(log.contains("secret-token"));
    Logging::instance().init(TestEnv::root() + "/log", INFO);
}

TEST_F(ClientStateDocumentTest, TheDeploymentFormHasNoStoreDeviceTokenPendingOrTags) {
    ASSERT_TRUE(signIn("secret-token", kNow + 7200));
    // The tags and the asset belong to the same client, so they could appear if this form read the
    // store.
    ASSERT_TRUE(sds->saveTags(kClient, {{"clientId", kClient}, {"tags", QVariantMap{{"segment", "beta"}}}}));
    ASSERT_TRUE(sds->saveAsset(Asset({{"id", "A1"}, {"type", 7}, {"zel2", "Z1"}})));
    // The products come from the deployment image, not from the machine.
    WatchFixtures::writeInstalled({{"{P1}", "L1", "2015", "B1", 5, "One", "{PKG1}"}});
    const QString image = TestEnv::root() + "/image";
    // EXE_SEQUENCE names section A, whose ZEL L5&1&X&B1 gives line L5 and version 1 below.
    TestEnv::writeFile(image + "/setup.ini", "[SETUP]\nDEPLOYMENT_NAME=Prod\nEXE_SEQUENCE=A\n[A]\nACTION=INSTALL\nZEL=L5&1&X&B1\n");
    TestEnv::writeFile(image + "/zel2-deployment.json", R"({"products": [{"identifier": "{R1}", "prodLineCode": "L7", "release": "1"}]})");
    CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", image + "/setup.ini"});
    DeployMgr deployment(settings.get());
    // The deployment option is needed only while DeployMgr is constructed. The process-wide
    // command line is put back before the documents are built, and they still show the image's
    // products.
    CommandLine::instance()->setCommandline({"MvQuillarySvc"});
    QStringList sdsIds, nonces;
    for (int i = 0; i < 2; ++i) {
        QByteArray out;
        QString n;
        ASSERT_TRUE(createClientState(&deployment, kClient, settings.get(), sessions.get(), out, n));
        const QJsonObject doc = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(topLevelOrder(out), (QStringList{"hardwareProfile", "nonce", "osProfile", "quillaryProfile",
                                                    "softwareProfile", "timeStamp", "userProfile"}));
        EXPECT_FALSE(doc.value("quillaryProfile").toObject().contains("deviceId"));
        EXPECT_FALSE(doc.value("userProfile").toObject().contains("oauthToken"));
        EXPECT_EQ(jsonAt(doc, "userProfile/mvUserId"), QJsonValue("web-7"));
        // The stored asset A1 would be pending, but this form has no pending member at all, not
        // even an empty one.
        EXPECT_EQ(doc.value("softwareProfile").toObject().keys(), QStringList{"installed"});
        EXPECT_EQ(jsonAt(doc, "softwareProfile/installed/products"),
                  QJsonValue(QJsonArray{QJsonObject{{"line", "L5"}, {"version", "1"}, {"zel", "L5&1&X&B1"}}}));
        EXPECT_EQ(jsonAt(doc, "softwareProfile/installed/products2"),
                  QJsonValue(QJsonArray{QJsonObject{{"line", "L7"}, {"version", "1"}, {"zel2", "{R1}"}}}));
        sdsIds.append(jsonAt(doc, "quillaryProfile/sdsId").toString());
        nonces.append(n);
    }
    // Two rounds show that the identifier is made anew for each document, and the next line that
    // it isn't the store's.
    EXPECT_NE(sdsIds[0], sdsIds[1]);
    EXPECT_NE(sdsIds[0], store.handler->sdsId());
    EXPECT_EQ(sdsIds[0], sdsIds[0].toUpper());
    EXPECT_TRUE(sdsIds[0].startsWith('{'));
    EXPECT_NE(nonces[0], nonces[1]);
}
