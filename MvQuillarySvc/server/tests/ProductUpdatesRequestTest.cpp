/*
 * Tests ProductUpdatesRequest in two ways: signed replies go straight to its parser, and whole
 * requests go to the local update service of the bed. A reply lists updates per package and, apart
 * from them, the data of the units they name. The parser joins both into one text with the sorted
 * ids and unit data of each package, and a sent request delivers that text through the completed
 * signal. A reply counts only if it is signed for the request's current nonce, so the nonce has to
 * be set before parsing. Log, suite values and catalogue files outlive a test and are reset by
 * hand.
 */
#include "ProductUpdatesRequest.h"

#include "Logging.h"
#include "PeerIdentity.h"
#include "SdsManager.h"
#include "SdsTestStore.h"
#include "ServerManager.h"
#include "ServerTestBed.h"
#include "SessionManager.h"
#include "SettingManager.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

const QString kUser = "corp-jdoe";
// Built from kUser, so it has to stay below it: constants of one file are initialised in the order
// they are written.
const QString kClient = "SKERROW:" + kUser;

// All three arguments are raw JSON. The extra members are spliced in right before "updates", so a
// non-empty extra must end with a comma. The entities sit beside the updates inside "appcast".
QByteArray replyOf(const QByteArray& groups, const QByteArray& units, const QByteArray& extra = "") {
    return R"({"appcast": {)" + extra + R"("updates": {"productUpdates2": )" + groups +
           R"(}, "entities": {"consumableUnits": )" + units + "}}}";
}

// Units of a line and version.
QByteArray unit(const char* id, const char* line = "L9", const char* version = "1") {
    // The default line L9 differs from the installed product's L1, so a plain unit("A") is not one
    // of its core updates.
    return QByteArray(R"({"id": ")") + id + R"(", "unitType": "update", "prodLineCode": ")" + line +
           R"(", "prodVersion": ")" + version + R"("})";
}

// Holds a request wired to a real store, settings and session manager, with a recording IPC
// manager and a local service in place of the outside world.
class ProductUpdatesRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        // The catalogue folder outlives a test: start from an empty one.
        for (const QString& name : QDir(bed.catalogue).entryList(QDir::Files | QDir::Hidden))
            if (name != ".keep") QFile::remove(bed.catalogue + "/" + name);
        store.open();
        manager = std::make_unique<SdsManager>(store.handler.get());
        settings = std::make_unique<SettingManager>(false, &ipc);
        settings->setValue("ProductUpdatesURL", bed.url("/svc/productUpdates/v2"));
        // The device identifier is filed under the user, not the client. Without it no client
        // state can be made and nothing is sent.
        settings->setValue("DeviceId/" + kUser, "DEV-1", true);
        sessions = std::make_unique<SessionManager>(nullptr, &ipc, nullptr, settings.get());
        // The settings and the IPC manager are new for each test, so the server manager has to be
        // given the current ones.
        ServerManager::init(settings.get(), &ipc);
        request = std::make_unique<ProductUpdatesRequest>(&ipc, settings.get(), sessions.get(), manager.get());
        request->setClientId(kClient);
        // Replies handed straight to the parser are signed for this value. sendRequest replaces it
        // with a nonce of its own.
        request->setNonce("{N}");
        // The installed product PKG1 is of line L1, version 2015.
        request->setAssetLookup([](const QString& id) -> std::optional<Asset> {
            // Every other package, PKG0 among them, is unknown, which gives the cases below an
            // installed product without line and version.
            if (id != "PKG1") return std::nullopt;
            return Asset({{"id", "PKG1"}, {"prodLineCode", "L1"}, {"prodVersion", "2015"}});
        });
        // Each completion is kept, so a test can also tell that there was exactly one, or none.
        QObject::connect(request.get(), &ProductUpdatesRequest::completed, &receiver,
                         [this](const QString& text) { completions.append(text); });
    }
    // The package -> ids of a sorted-updates text.
    static QMap<QString, QStringList> idsOf(const QString& text) {
        // The map makes the order of packages irrelevant, while the list inside keeps the order of
        // ids, which is what the tests are about. Text that isn't JSON gives an empty map.
        QMap<QString, QStringList> out;
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            QStringList ids;
            for (const QJsonValue& v : it.value().toObject().value("ids").toArray()) ids.append(v.toString());
            out.insert(it.key(), ids);
        }
        return out;
    }
    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }

    // Members are destroyed from the last to the first, so the request goes before the managers
    // and the store whose plain pointers it was given. Keep it below them.
    SdsTestStore store;
    std::unique_ptr<SdsManager> manager;
    RecordingIpcManager ipc;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<SessionManager> sessions;
    UpdateServiceBed bed;
    std::unique_ptr<ProductUpdatesRequest> request;
    QObject receiver;
    QStringList completions;
};

}  // namespace

TEST_F(ProductUpdatesRequestTest, UpdatesArePutInInstallOrder) {
    const QByteArray abc = "[" + unit("A") + "," + unit("B") + "," + unit("C") + "]";
    // P1 and P3 match line and version of the installed PKG1; P2 is of the same line but of
    // version 2016, so it isn't a core update.
    const QByteArray cores = "[" + unit("P1", "L1", "2015") + "," + unit("P2", "L1", "2016") + "," + unit("P3", "L1", "2015") + "]";
    // Updates are taken in key order, each one after its dependencies. In the first case A is
    // placed, then B asks for A, which is there, and for C, which is placed before it; when C's
    // own turn comes it is already in, giving A, C, B. With PKG1 the core updates P3 and P1 move
    // ahead of P2, and the later key stands first among them.
    const struct {
        const char* name;
        // Identifiers match with or without braces, so {PKG0} and PKG0 gather their updates in one
        // list. There A comes from the first group, and B from the second brings in C, which no
        // group lists as an update: a dependency needs only unit data. The package form with "&"
        // is kept whole as a key.
        QByteArray groups;
        // An update whose unit is missing here is skipped together with what it would have pulled
        // in: X has no data, so its dependency A isn't placed either. A missing dependency doesn't
        // hold back the update that names it, so B stays without Y.
        QByteArray units;
        // Superseding works in both directions of time: B removes the A placed before it, and a C
        // superseded by A is not placed later when B asks for it. Of a cycle only its own units
        // go. With A needing B, and B and C needing each other, A alone is left; other updates and
        // packages are not affected.
        QMap<QString, QStringList> ids;  // empty: the reply is refused
    } cases[] = {
        {"dependencies before the unit that needs them, each once",
         R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A"}, {"cuId": "B", "dependencyCuIds": ["A", "{C}"]}, {"cuId": "C"}]}])",
         abc, {{"PKG0", {"A", "C", "B"}}}},
        {"a unit superseding one placed earlier removes it",
         R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A"}, {"cuId": "B", "supercedesCuIds": ["A"]}]}])",
         abc, {{"PKG0", {"B"}}}},
        {"a superseded unit is not placed, not even as a dependency",
         R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A", "supercedesCuIds": ["C"]}, {"cuId": "B", "dependencyCuIds": ["C"]}, {"cuId": "C"}]}])",
         abc, {{"PKG0", {"A", "B"}}}},
        {"the installed product's core updates first",
         R"([{"packageZel2s": ["{PKG1}"], "updates": [{"cuId": "P1"}, {"cuId": "P2"}, {"cuId": "P3"}]}])",
         cores, {{"PKG1", {"P3", "P1", "P2"}}}},
        {"an unknown installed product keeps the key order",
         R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "P3"}, {"cuId": "P1"}, {"cuId": "P2"}]}])",
         cores, {{"PKG0", {"P1", "P2", "P3"}}}},
        {"braces name the same unit and package; package forms stay as they are",
         R"([{"packageZel2s": ["{PKG0}", "L1&2015&X&B1"], "updates": [{"cuId": "{A}"}]},
             {"packageZel2s": ["PKG0"], "updates": [{"cuId": "B", "dependencyCuIds": ["{C}"]}]}])",
         abc, {{"PKG0", {"A", "C", "B"}}, {"L1&2015&X&B1", {"A"}}}},
        {"updates without unit data are passed over",
         R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "X", "dependencyCuIds": ["A"]}, {"cuId": "B", "dependencyCuIds": ["Y"]}]}])",
         abc, {{"PKG0", {"B"}}}},
        {"a dependency cycle leaves out its units and keeps the rest", R"([{"packageZel2s": ["PKG0"], "updates": [
             {"cuId": "A", "dependencyCuIds": ["B"]}, {"cuId": "B", "dependencyCuIds": ["A"]}, {"cuId": "C"}]},
             {"packageZel2s": ["PKG1"], "updates": [{"cuId": "C"}]}])",
         abc, {{"PKG0", {"C"}}, {"PKG1", {"C"}}}},
        {"a unit that needs a cycle stays; the cycle goes", R"([{"packageZel2s": ["PKG0"], "updates": [
             {"cuId": "A", "dependencyCuIds": ["B"]}, {"cuId": "B", "dependencyCuIds": ["C"]}, {"cuId": "C", "dependencyCuIds": ["B"]}]}])",
         abc, {{"PKG0", {"A"}}}},
        {"a unit depending on itself is left out",
         R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A", "dependencyCuIds": ["A"]}, {"cuId": "B"}]}])", abc,
         {{"PKG0", {"B"}}}},
        {"no update groups", "[]", abc, {}},
        {"no unit data", R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A"}]}])", "[]", {}},
    };
    for (const auto& c : cases) {
        // The marker tells a refused reply that leaves the text alone from one that clears it.
        QString text = "untouched";
        const bool ok = request->parseProductUpdatesResponse(
            UpdateServiceServer::signedReply(replyOf(c.groups, c.units), "{N}", false), text);
        EXPECT_EQ(ok, !c.ids.isEmpty()) << c.name;
        if (ok)
            EXPECT_EQ(idsOf(text), c.ids) << c.name;
        else
            EXPECT_EQ(text, "untouched") << c.name;
    }
    // The message names the unit at which the cycle closes and the members of the cycle. In the
    // second one, A led into the cycle of B and C but isn't listed, as it stays in the result.
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::addUpdateChain: dependency cycle at A; left out: A, B"));
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::addUpdateChain: dependency cycle at B; left out: B, C"));
    // These two come from the last cases of the table, with an empty list of groups and an empty
    // list of units.
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::parseProductUpdatesResponse: received empty updates, skipping it"));
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::parseProductUpdatesResponse: received empty update CU Data, skipping it"));
}

TEST_F(ProductUpdatesRequestTest, TheUnitDataCarriesWhatTheUpdatesSay) {
    // A states its flags as false and 0, while B leaves them out, so both the given and the
    // default value are seen.
    const QByteArray groups = R"([{"packageZel2s": ["PKG0"], "updates": [
        {"cuId": "A", "targetZel2s": ["Z1"], "visible": false, "required": 0, "supercedesCuIds": ["{OLD}"]},
        {"cuId": "B", "dependencyCuIds": ["{A}"]}]}])";
    QString text;
    // The null and the 3 among the units are passed over with a log message; they don't spoil the
    // reply.
    ASSERT_TRUE(request->parseProductUpdatesResponse(
        UpdateServiceServer::signedReply(replyOf(groups, "[" + unit("A") + "," + unit("B") + ", null, 3]"), "{N}", false), text));
    const QJsonObject cuData = QJsonDocument::fromJson(text.toUtf8()).object().value("PKG0").toObject().value("cuData").toObject();
    EXPECT_EQ(cuData.keys(), (QStringList{"A", "B"}));
    const QJsonObject a = cuData.value("A").toObject();
    EXPECT_TRUE(a.value("chainedUpdate").toBool());
    EXPECT_EQ(a.value("zels").toArray(), QJsonArray{"Z1"});
    // The braces are taken off in the lists too, so the ids match the keys of the unit data.
    EXPECT_EQ(a.value("supercedes").toArray(), QJsonArray{"OLD"});
    EXPECT_EQ(a.value("dependency").toArray(), QJsonArray{});
    // A flag that is off is expressed by leaving the member out, whether the reply said false or
    // 0.
    EXPECT_FALSE(a.contains("visible"));
    EXPECT_FALSE(a.contains("required"));
    // The unit's own members are kept beside those taken from the update.
    EXPECT_EQ(a.value("prodLineCode").toString(), "L9");
    const QJsonObject b = cuData.value("B").toObject();
    EXPECT_EQ(b.value("dependency").toArray(), QJsonArray{"A"});
    // A flag that the update doesn't mention counts as on. It is written as the text "1";
    // toString() would give an empty text for a boolean or a number.
    EXPECT_EQ(b.value("visible").toString(), "1");
    EXPECT_EQ(b.value("required").toString(), "1");
    EXPECT_EQ(b.value("zels").toArray(), QJsonArray{});
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::getUpdateCuDataMap: invalid cu data detected"));
}

TEST_F(ProductUpdatesRequestTest, ARequestPostsTheClientStateAndReportsTheSortedUpdates) {
    // B is listed before the A it needs, so the result shows that the reply was sorted. The file
    // holds the bare reply, as the nonce is not known before the request is sent.
    bed.write("productupdates.json",
              replyOf(R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "B", "dependencyCuIds": ["A"]}, {"cuId": "A"}]}])",
                      "[" + unit("A") + "," + unit("B") + "]"));
    settings->setValue("INIs/" + kClient, TestEnv::root() + "/c.ini");
    // Only products with a line code are reported: the second has none and is left out. The third
    // has no zel2, so its zel is sent in the zel2 member instead.
    Asset first({{"id", "P1"}, {"prodLineCode", "L1"}, {"zel2", "Z-ONE"}});
    Asset second({{"id", "P2"}, {"zel2", "Z-TWO"}});
    Asset third({{"id", "P3"}, {"prodLineCode", "L3"}, {"zel", "L3&2015&X&B1"}});
    // Without products nothing is sent and no completion follows. This differs from a request that
    // fails for lack of a device, which completes with an empty text.
    EXPECT_FALSE(request->sendRequest(kClient, {}));
    EXPECT_TRUE(completions.isEmpty());
    ASSERT_TRUE(request->sendRequest(kClient, {&first, &second, &third}));
    // The reply comes in later through the event loop, so sendRequest returning true means only
    // that the request is on its way.
    ASSERT_TRUE(waitUntil([&] { return !completions.isEmpty(); }));
    // Comparing the list with one made of its own first entry holds only if there is exactly one
    // completion. value(0) is harmless on an empty list.
    EXPECT_EQ(completions, QStringList{completions.value(0)});
    EXPECT_EQ(idsOf(completions.value(0)), (QMap<QString, QStringList>{{"PKG0", {"A", "B"}}}));

    const QList<QJsonObject> got = bed.received();
    ASSERT_EQ(got.size(), 1);
    // The service's own verdict on the signature of the request it received.
    EXPECT_TRUE(got[0].value("signatureValid").toBool());
    EXPECT_EQ(got[0].value("path").toString(), "/svc/productUpdates/v2");
    const QJsonObject body = QJsonDocument::fromJson(got[0].value("body").toString().toUtf8()).object();
    EXPECT_EQ(body.keys(), (QStringList{"hardwareProfile", "nonce", "osProfile", "quillaryProfile", "softwareProfile",
                                        "timeStamp", "userProfile"}));
    // The nonce sent is the one the request keeps for checking the reply, and no longer the "{N}"
    // from SetUp.
    EXPECT_EQ(body.value("nonce").toString(), request->nonce());
    EXPECT_EQ(body.value("nonce").toString().size(), 38);
    const QJsonObject profile = body.value("quillaryProfile").toObject();
    EXPECT_EQ(profile.value("clientType").toString(), "SKERROW");
    EXPECT_EQ(profile.value("deviceId").toString(), "DEV-1");
    EXPECT_EQ(profile.value("sdsId").toString(), store.handler->sdsId());
    EXPECT_EQ(body.value("osProfile").toObject().keys(),
              (QStringList{"compDescription", "compName", "name", "platform", "sysType", "version"}));
    EXPECT_TRUE(body.value("hardwareProfile").toObject().contains("processor"));
    // Nobody signed in here. The request goes out all the same, just without a token.
    EXPECT_FALSE(body.value("userProfile").toObject().contains("oauthToken"));
    const QJsonArray products = body.value("softwareProfile").toObject().value("installed").toObject().value("products2").toArray();
    EXPECT_EQ(products, (QJsonArray{QJsonObject{{"zel2", "Z-ONE"}}, QJsonObject{{"zel2", "L3&2015&X&B1"}}}));
    EXPECT_EQ(request->clientId(), kClient);
}

TEST_F(ProductUpdatesRequestTest, ServerErrorsAreRelayedAndDecideWhetherTheUpdatesCount) {
    // Each signal adds two entries, client and code, so a second signal for the same error would
    // make the comparison below fail.
    QStringList invalid;
    QObject::connect(request.get(), &ProductUpdatesRequest::tokenInvalidResponse, &receiver,
                     [&invalid](const QString& c, const QString& code, const QString&) { invalid << c << code; });
    const QByteArray groups = R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A"}]}])";
    const QByteArray units = "[" + unit("A") + "]";
    // An invalid token raises the signal and isn't posted to the client, and the updates are still
    // used. An unavailable sign-in service is posted, and the updates are used as well. The quota
    // error is posted too, but its updates are dropped although the reply holds them.
    const struct { const char* code; bool used; bool posted; bool tokenInvalid; } cases[] = {
        {"ERROR_INVALID_OAUTH_TOKEN", true, false, true},
        {"ERROR_AUTH_SERVICE_UNAVAIL", true, true, false},
        {"ERROR_QUOTA", false, true, false},
    };
    for (const auto& c : cases) {
        // Posts and signals add up over the rounds, so both are emptied before each code.
        ipc.posts.clear();
        invalid.clear();
        // Looks at SERVERERROR alone, so posts of another kind don't disturb the count.
        auto serverErrors = [&] {
            QList<QPair<QString, QVariantMap>> out;
            for (const auto& post : ipc.posts)
                if (post.second.value("_NOTIFICATION") == "SERVERERROR") out.append(post);
            return out;
        };
        QString text;
        // The closing comma is needed because replyOf puts this text directly before "updates".
        const QByteArray extra = QByteArray(R"("errorCode": ")") + c.code + R"(", "errorMessage": "m", )";
        EXPECT_EQ(request->parseProductUpdatesResponse(
                      UpdateServiceServer::signedReply(replyOf(groups, units, extra), "{N}", false), text), c.used) << c.code;
        EXPECT_EQ(!text.isEmpty(), c.used) << c.code;
        const auto posted = serverErrors();
        // Must stop the test on a mismatch, since posted[0] is read next.
        ASSERT_EQ(posted.size(), c.posted ? 1 : 0) << c.code;
        if (c.posted) {
            EXPECT_EQ(posted[0].first, kClient);
            // The whole map is compared, so an additional member fails the test just as a missing
            // one does.
            EXPECT_EQ(posted[0].second, (QVariantMap{{"_NOTIFICATION", "SERVERERROR"}, {"Source", "ProductUpdatesRequest"},
                                                        {"ErrorCode", c.code}, {"ErrorMessage", "m"}}));
        }
        EXPECT_EQ(invalid, c.tokenInvalid ? (QStringList{kClient, c.code}) : QStringList()) << c.code;
    }
}

TEST_F(ProductUpdatesRequestTest, BadRepliesYieldTheEmptyTextAndNoNotification) {
    const QByteArray reply = replyOf(R"([{"packageZel2s": ["PKG0"], "updates": [{"cuId": "A"}]}])", "[" + unit("A") + "]");
    // This reply is accepted at the end of the test, which shows that the altered copies are
    // refused for what was changed in them.
    const QByteArray good = UpdateServiceServer::signedReply(reply, "{N}", false);
    QByteArray tampered = good;
    // Changed after signing and without touching the structure or the length, so the text still
    // parses and only the signature no longer fits.
    tampered.replace("L9", "L8");
    // The replies with wrong member types are signed for the right nonce. They therefore pass
    // those checks and reach the code that reads the members, which has to cope with a text or an
    // object where a list belongs.
    const QList<QPair<const char*, QByteArray>> cases = {
        {"wrong nonce", UpdateServiceServer::signedReply(reply, "{OTHER}", false)},
        {"tampered", tampered},
        {"truncated", good.left(good.size() / 2)},
        {"not JSON", "\xff\xfe"},
        {"empty object", "{}"},
        {"wrong member types", UpdateServiceServer::signedReply(
             R"({"appcast": {"errorCode": [5], "updates": {"productUpdates2": [{"packageZel2s": "PKG0", "updates": {"cuId": "A"}}, 3]},
                 "entities": {"consumableUnits": {"id": "A"}}}})", "{N}", false)},
        {"appcast of the wrong type", UpdateServiceServer::signedReply(R"({"appcast": [1]})", "{N}", false)},
    };
    for (const auto& [name, body] : cases) {
        QString text;
        EXPECT_FALSE(request->parseProductUpdatesResponse(body, text)) << name;
        EXPECT_TRUE(text.isEmpty()) << name;
    }
    // One of the replies has an errorCode, but as a list; that must not reach the client as a
    // server error either.
    EXPECT_TRUE(ipc.posts.isEmpty());
    QString text;
    EXPECT_TRUE(request->parseProductUpdatesResponse(good, text));
}

TEST_F(ProductUpdatesRequestTest, FailedStalledAndOversizedRequestsCompleteEmpty) {
    settings->setValue("INIs/" + kClient, TestEnv::root() + "/c.ini");
    // Low limits let the stalled case end after 800 ms and make a reply of some 4000 bytes too
    // large. They hold for the whole suite, so the end of the test sets large ones again.
    setSuiteValue("Server/ReplyTimeoutMs", 800);
    setSuiteValue("Server/MaxReplyBytes", 500);
    Asset product({{"id", "P1"}, {"prodLineCode", "L1"}, {"zel2", "Z-ONE"}});
    // The order matters: a case leaves its control file in the catalogue, and the next one removes
    // it. The case without a device comes last because the setting isn't put back.
    const struct { const char* name; std::function<void()> arrange; bool sent; } cases[] = {
        {"server error", [&] { bed.write("productupdates.status", "500"); }, true},
        {"stalled", [&] { QFile::remove(bed.catalogue + "/productupdates.status"); bed.write("productupdates.stall", ""); }, true},
        {"oversized", [&] {
             QFile::remove(bed.catalogue + "/productupdates.stall");
             bed.write("productupdates.json", replyOf("[]", "[" + unit(QByteArray(4000, 'x').constData()) + "]"));
         }, true},
        {"no device", [&] { settings->remove("DeviceId/" + kUser); }, false},
    };
    for (const auto& c : cases) {
        completions.clear();
        c.arrange();
        // Even when nothing can be sent and the result is false, a completion with an empty text
        // must follow, so a caller waiting for the signal isn't left hanging.
        EXPECT_EQ(request->sendRequest(kClient, {&product}), c.sent) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !completions.isEmpty(); }, 10000)) << c.name;
        // The condition never holds, so this just keeps events running for another 100 ms. A late
        // completion that carries a text would be caught by the loop below.
        waitUntil([] { return false; }, 100);
        for (const QString& text : completions) EXPECT_TRUE(text.isEmpty()) << c.name;
        if (c.sent) {
            // Has to stop the test if there is no broadcast, because last() needs a non-empty
            // list.
            ASSERT_FALSE(ipc.broadcasts.isEmpty()) << c.name;
            EXPECT_EQ(ipc.broadcasts.last().value("_NOTIFICATION").toString(), "NETWORKERROR") << c.name;
            EXPECT_EQ(ipc.broadcasts.last().value("Source").toString(), "ProductUpdatesRequest") << c.name;
        }
        // Otherwise the next case could pass on the network error of this one.
        ipc.broadcasts.clear();
    }
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::createClientState: failed to get device id for client " + kClient.toUtf8() + "."));
    setSuiteValue("Server/ReplyTimeoutMs", 120000);
    setSuiteValue("Server/MaxReplyBytes", 32 * 1024 * 1024);
}

TEST_F(ProductUpdatesRequestTest, ASignedInUsersTokenTravelsButIsNeverLogged) {
    settings->setValue("INIs/" + kClient, TestEnv::root() + "/c.ini");
    TestEnv::writeFile(TestEnv::root() + "/c.ini", "[General]\n");
    // No clock is set on this session manager, so the expiry has to be relative to the real time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The lambda returns nothing, as ASSERT_EQ requires. A failure leaves only the lambda, not the
    // test.
    auto signIn = [&](qint64 expiry) {
        QVariantMap reply;
        sessions->process({{"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_REQUEST", "REGISTER"}, {"_APPID", "SKERROW"},
                           {"_USERID", kUser}, {PeerIdentity::kPeerUidKey, 0}, {"_APPINIPATH", TestEnv::root() + "/c.ini"},
                           {"_VERSION", "99.0.0.1"}, {"_DEVICEID", "DEV-1"}, {"_MVUSERID", "web-7"},
                           {"_OAUTH1TOKEN", "tok-secret-1"}, {"_TOKENEXPIRYDATE", static_cast<quint32>(expiry)}},
                          reply);
        ASSERT_EQ(reply.value("Status").toString(), "SUCCESS");
    };
    signIn(now + 7200);
    Asset product({{"id", "P1"}, {"prodLineCode", "L1"}, {"zel2", "Z-ONE"}});
    ASSERT_TRUE(request->sendRequest(kClient, {&product}));
    ASSERT_TRUE(waitUntil([&] { return !completions.isEmpty(); }));
    const QList<QJsonObject> got = bed.received();
    ASSERT_EQ(got.size(), 1);
    const QJsonObject user =
        QJsonDocument::fromJson(got[0].value("body").toString().toUtf8()).object().value("userProfile").toObject();
    EXPECT_EQ(user.value("oauthToken").toString(), "tok-secret-1");
    EXPECT_EQ(user.value("mvUserId").toString(), "web-7");
    // Shows that the client state was logged at all; without it the missing token would prove
    // nothing.
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::createClientState: client state:"));
    EXPECT_FALSE(log().contains("tok-secret-1"));

    // An expired token: nothing is sent.
    completions.clear();
    // Registers the same client again, now with a token that has only ten seconds left. That is
    // already too little for a request.
    signIn(now + 10);
    EXPECT_FALSE(request->sendRequest(kClient, {&product}));
    // One completion with an empty text, which is not the same as an empty list.
    EXPECT_EQ(completions, QStringList{QString()});
    EXPECT_TRUE(log().contains("ProductUpdatesRequest::createClientState: createUserProfile failed"));
    // The count is still that of the first request, so the second never reached the service.
    EXPECT_EQ(bed.received().size(), 1);
}
