#include "AppCastRequest.h"
#include "PeerIdentity.h"
#include "CommandLine.h"
#include "DeployMgr.h"
#include "Entitlement.h"
#include "SdsManager.h"
#include "SdsTestStore.h"
#include "ServerManager.h"
#include "ServerTestBed.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "QuillaryService.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kClient = "DEMO:" + PeerIdentity::userIdOfUid(geteuid());

const char kFeed[] = R"({
  "mvUserId": "MV1",
  "updates": {"productUpdates": [{"relatedZel2s": ["Z2"], "updates": [
      {"cuId": "{CU2}", "targetZel1s": ["L1&2015&X&B1"], "targetZel2s": ["Z2"], "dependencyCuIds": ["{CU3}"], "visible": false}]}],
    "productUpdates2": [{"updates": [{"cuId": "CU3", "supercedesCuIds": ["{OLD}"]}]}]},
  "entitlements": {
    "products": {"installed": {"products1": [{"zel": "L1&2015&X&B1", "eid": "E1"}], "products2": [{"zel2": "Z9", "eid": "E9"}]},
                 "available": [{"cuId": "CU2", "featureType": "FULL", "eid": "E2"},
                               {"cuId": "CU4", "errorCode": "error_entproduct_nomatch"}]},
    "services": [{"cuId": "SV1", "prodEid": "P1"}]},
  "entities": {"consumableUnits": [
      {"id": "CU2", "unitType": "update", "type": "hotfix", "zel2": "Z2", "state": "published"},
      {"id": "SV1", "unitType": "prd", "accessUrl": "https://x.example"},
      null]},
  "tags": {"segment": "beta"}
})";

class AppCastRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.open();
        manager = std::make_unique<SdsManager>(store.handler.get());
        settings = std::make_unique<SettingManager>(false, &ipc);
        settings->setValue("AppCastURL", bed.url("/appcast/services/appcastService/sds/v5"));
        const QString ini = TestEnv::root() + "/client.ini";
        TestEnv::writeFile(ini, "[General]\n");
        settings->setValue("INIs/" + kClient, ini);
        ServerManager::init(settings.get(), &ipc);
        request = std::make_unique<AppCastRequest>(nullptr, kClient, &ipc, manager.get(), nullptr, settings.get(), nullptr);
        QObject::connect(request.get(), &AppCastRequest::newAppCast, &receiver,
                         [this](const QHash<QString, Asset>& a, bool) {
                             assets = a;
                             ++handed;
                         });
    }
    QList<Entitlement> entitlements() {
        QList<Entitlement> all;
        manager->findEntitlements(all);
        return all;
    }

    SdsTestStore store;
    std::unique_ptr<SdsManager> manager;
    RecordingIpcManager ipc;
    std::unique_ptr<SettingManager> settings;
    UpdateServiceBed bed;
    std::unique_ptr<AppCastRequest> request;
    QObject receiver;
    QHash<QString, Asset> assets;
    int handed = 0;
};

}  // namespace

TEST_F(AppCastRequestTest, AFeedRunStoresEntitlementsAndTagsAndHandsOnAssets) {
    bed.write("feed.json", kFeed);
    request->run();
    EXPECT_EQ(request->pending(), AppCastRequest::Feed);
    EXPECT_EQ(request->nonce().size(), 38);
    EXPECT_EQ(request->nonce(), request->nonce().toUpper());
    ASSERT_TRUE(waitUntil([&] { return request->pending() == AppCastRequest::None; }));
    ASSERT_EQ(handed, 1);

    const QList<QJsonObject> got = bed.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].value("signatureValid").toBool());
    EXPECT_TRUE(got[0].value("path").toString().endsWith("/sds/v5/" + store.handler->sdsId()));
    QStringList names;
    for (const QJsonValue& item : got[0].value("query").toArray()) names.append(item.toArray()[0].toString());
    EXPECT_EQ(names, (QStringList{"lang", "nativeUserName", "client", "version", "cnonce", "accessId", "timestamp", "sign"}));

    // CU2: an update whose entitlement is available; SV1: a service.
    ASSERT_TRUE(assets.contains("CU2"));
    const Asset cu2 = assets.value("CU2");
    EXPECT_EQ(cu2.type(), 7);
    EXPECT_EQ(cu2.value("publishState").toString(), "published");
    EXPECT_EQ(cu2.value("zels").toStringList(), (QStringList{"L1&2015&X&B1", "Z2"}));
    EXPECT_EQ(cu2.value("dependency").toStringList(), QStringList{"CU3"});
    EXPECT_EQ(cu2.value("relatedZel2s").toStringList(), QStringList{"Z2"});
    EXPECT_FALSE(cu2.data().contains("visible") && cu2.value("visible").toString() == "1");
    EXPECT_EQ(cu2.value("required").toString(), "1");
    EXPECT_EQ(assets.value("CU3").value("parents").toStringList(), QStringList{"CU2"});
    EXPECT_EQ(assets.value("CU3").value("supercedes").toStringList(), QStringList{"OLD"});
    ASSERT_TRUE(assets.contains("SV1"));
    EXPECT_EQ(assets.value("SV1").type(), 20);
    EXPECT_EQ(assets.value("SV1").value("serviceType").toInt(), 1);

    QStringList keys;
    for (const Entitlement& e : entitlements()) {
        keys.append(e.mvUserId() + "&" + e.zel());
        EXPECT_EQ(e.localUserId(), PeerIdentity::userIdOfUid(geteuid()));  // fetched for this client's account
    }
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"MV1&L1&2015&X&B1", "MV1&SV1", "MV1&Z2", "MV1&Z9"}));
    QVariantMap tags;
    ASSERT_TRUE(manager->findTags(kClient, tags));
    EXPECT_EQ(tags.value("tags").toMap().value("segment").toString(), "beta");
    // The check time is kept in a form the scheduler reads back.
    EXPECT_GT(request->lastRun(), 0);
    EXPECT_TRUE(ipc.broadcasts.isEmpty());
}

TEST_F(AppCastRequestTest, RepliesThatCannotBeTrustedOrReadAreRefusedAndNothingIsStored) {
    request->setNonce("{NONCE}");
    const QByteArray good = UpdateServiceServer::signedReply(kFeed, "{NONCE}", true);
    QByteArray tampered = good;
    tampered.replace("beta", "evil");
    const QList<QPair<const char*, QByteArray>> cases = {
        {"wrong nonce", UpdateServiceServer::signedReply(kFeed, "{OTHER}", true)},
        {"tampered", tampered},
        {"truncated", good.left(good.size() / 2)},
        {"no signature", R"({"appcast":{},"cnonce":"{NONCE}"})"},
        {"appcast of the wrong type", UpdateServiceServer::signedReply(R"({"x":1})", "{NONCE}", false)},
        {"empty updates", UpdateServiceServer::signedReply(R"({"updates":{},"entitlements":{"products":{"installed":{"products1":[{"zel":"A"}]}}}})", "{NONCE}", true)},
        {"wrong member types", UpdateServiceServer::signedReply(R"({"updates":{"productUpdates":"x","productUpdates2":7},"entitlements":[],"entities":{"consumableUnits":"y"}})", "{NONCE}", true)},
        {"not JSON", "\x01\x02"},
    };
    for (const auto& [name, body] : cases) {
        QHash<QString, Asset> out;
        EXPECT_FALSE(request->parseAppCast(body, out)) << name;
    }
    EXPECT_TRUE(entitlements().isEmpty());
    QVariantMap tags;
    EXPECT_FALSE(manager->findTags(kClient, tags) && !tags.isEmpty());
    QHash<QString, Asset> out;
    EXPECT_TRUE(request->parseAppCast(good, out));
}

TEST_F(AppCastRequestTest, ServerErrorsReachTheClientOrTheSessions) {
    request->setNonce("{N}");
    QStringList invalid;
    QObject::connect(request.get(), &AppCastRequest::tokenInvalidResponse, &receiver,
                     [&invalid](const QString& c, const QString& code, const QString&) { invalid << c << code; });
    QHash<QString, Asset> out;
    EXPECT_FALSE(request->parseAppCast(
        UpdateServiceServer::signedReply(R"({"errorCode":"ERROR_QUOTA","errorMessage":"m","updates":{"a":1}})", "{N}", true), out));
    ASSERT_EQ(ipc.posts.size(), 1);
    EXPECT_EQ(ipc.posts[0].first, kClient);
    EXPECT_EQ(ipc.posts[0].second.value("_NOTIFICATION").toString(), "SERVERERROR");
    EXPECT_EQ(ipc.posts[0].second.value("ErrorCode").toString(), "ERROR_QUOTA");

    // An invalid token: the sessions are told, the units are still taken but
    // not the entitlements.
    QByteArray feed = kFeed;
    feed.replace("\"mvUserId\": \"MV1\",", "\"mvUserId\": \"MV1\", \"errorCode\": \"ERROR_INVALID_OAUTH_TOKEN\",");
    EXPECT_TRUE(request->parseAppCast(UpdateServiceServer::signedReply(feed, "{N}", true), out));
    EXPECT_EQ(invalid, (QStringList{kClient, "ERROR_INVALID_OAUTH_TOKEN"}));
    EXPECT_TRUE(out.contains("CU2"));
    EXPECT_TRUE(entitlements().isEmpty());
}

TEST_F(AppCastRequestTest, A403OnTheFeedIsSilentAndTellsTheClientsTheSuiteIsTooOld) {
    bed.write("feed.status", "403");
    bed.write("feed.body", "too old");
    int updates = 0;
    QObject::connect(request.get(), &AppCastRequest::needsUpdate, &receiver, [&updates] { ++updates; });
    request->run();
    ASSERT_TRUE(waitUntil([&] { return request->pending() == AppCastRequest::None; }));
    // No "NETWORKERROR"; without the service (the deployment form) the
    // clients are told that the suite is too old.
    ASSERT_EQ(ipc.broadcasts.size(), 1);
    const QVariantMap old = ipc.broadcasts[0];
    EXPECT_EQ(old.value("_NOTIFICATION").toString(), "OLDVERSION");
    EXPECT_EQ(old.value("Source").toString(), "AppCastMgr");
    EXPECT_EQ(old.value("UserActionRequired").toString(), "false");
    EXPECT_EQ(old.value("ErrorString").toString(), "Melverin Trellium needs to update.");
    EXPECT_EQ(updates, 0);
}

TEST_F(AppCastRequestTest, CheckNowRequestsAreAnsweredAsAHandler) {
    // The fixture's client has no session, hence no device identifier: its
    // client state cannot be built and nothing is sent.
    const struct { QVariantMap request; int code; const char* text; } cases[] = {
        {{{"_REQUEST", "CHECKNOW:OTHER:user"}}, 3, "Unknown action."},
        {{{"_REQUEST", "CHECKNOW:" + kClient}}, 7, "CheckNow failed."},
    };
    for (const auto& c : cases) {
        QVariantMap response;
        request->process(c.request, response);
        EXPECT_EQ(response.value("Status").toString(), "ERROR");
        EXPECT_EQ(response.value("ID").toString(), "-2");
        EXPECT_EQ(response.value("ErrorCode").toInt(), c.code);
        EXPECT_EQ(response.value("ErrorString").toString(), c.text);
        EXPECT_EQ(request->pending(), AppCastRequest::None);
    }
    EXPECT_TRUE(bed.received().isEmpty());
    bed.write("feed.json", kFeed);
    request->run();
    QVariantMap busy;
    request->process({{"_REQUEST", "CHECKNOW:" + kClient}}, busy);
    EXPECT_EQ(busy.value("ErrorCode").toInt(), 2);
    EXPECT_EQ(busy.value("ErrorString").toString(), "AppCastRequest::process busy.");
    ASSERT_TRUE(waitUntil([&] { return request->pending() == AppCastRequest::None; }));
}

TEST_F(AppCastRequestTest, ACheckNowPostsTheClientStateAndTakesTheSignedReply) {
    // A registered client of the machine's own account, as its UI registers.
    QuillaryService service;
    SessionManager sessions(&service, &ipc, nullptr, settings.get());
    QVariantMap registered;
    sessions.process({{"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_REQUEST", "REGISTER"}, {"_APPID", "DEMO"},
                      {"_USERID", PeerIdentity::userIdOfUid(geteuid())}, {PeerIdentity::kPeerUidKey, 0},
                      {"_APPINIPATH", settings->getValue("INIs/" + kClient)}, {"_DEVICEID", "device-1"}},
                     registered);
    ASSERT_EQ(registered.value("Status").toString(), "SUCCESS");
    settings->setValue("SAMURL", bed.url("/appcast/services/appcastService/sam/v5"));
    AppCastRequest checking(&service, kClient, &ipc, manager.get(), nullptr, settings.get(), &sessions);
    QList<bool> flags;
    QObject::connect(&checking, &AppCastRequest::newAppCast, &receiver,
                     [&](const QHash<QString, Asset>& a, bool checkNow) {
                         assets = a;
                         flags.append(checkNow);
                     });
    bed.write("sam.json", kFeed);

    QVariantMap response;
    checking.process({{"_REQUEST", "CHECKNOW:" + kClient}}, response);
    EXPECT_EQ(response.value("Status").toString(), "SUCCESS");
    EXPECT_EQ(checking.pending(), AppCastRequest::CheckNow);
    const QString nonce = checking.nonce();
    EXPECT_EQ(nonce.size(), 38);
    ASSERT_TRUE(waitUntil([&] { return checking.pending() == AppCastRequest::None; }));

    const QList<QJsonObject> got = bed.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].value("method").toString(), "POST");
    EXPECT_TRUE(got[0].value("path").toString().endsWith("/sam/v5"));
    EXPECT_TRUE(got[0].value("signatureValid").toBool());
    const QJsonObject state = QJsonDocument::fromJson(got[0].value("body").toString().toUtf8()).object();
    EXPECT_EQ(state.value("nonce").toString(), nonce);
    EXPECT_EQ(state.value("quillaryProfile").toObject().value("deviceId").toString(), "device-1");
    EXPECT_EQ(state.value("quillaryProfile").toObject().value("sdsId").toString(), store.handler->sdsId());
    EXPECT_EQ(state.value("quillaryProfile").toObject().value("clientType").toString(), "DEMO");

    // The reply echoed the nonce and was taken as a check-now reply.
    ASSERT_EQ(flags, QList<bool>{true});
    EXPECT_TRUE(assets.contains("CU2"));
    QVariantMap tags;
    ASSERT_TRUE(manager->findTags(kClient, tags));
    EXPECT_EQ(tags.value("tags").toMap().value("segment").toString(), "beta");
    EXPECT_TRUE(ipc.broadcasts.isEmpty());

    // A reply that does not echo the nonce is refused.
    bed.write("sam.status", "200");
    bed.write("sam.body", UpdateServiceServer::signedReply(kFeed, "{OTHER}", true));
    checking.process({{"_REQUEST", "CHECKNOW:" + kClient}}, response);
    ASSERT_TRUE(waitUntil([&] { return checking.pending() == AppCastRequest::None; }));
    EXPECT_EQ(bed.received().size(), 2);
    EXPECT_EQ(flags.size(), 1);

    // A 403: the service is too old and, in service mode, updates itself;
    // the clients see no network error.
    int updates = 0;
    QObject::connect(&checking, &AppCastRequest::needsUpdate, &receiver, [&updates] { ++updates; });
    bed.write("sam.status", "403");
    checking.process({{"_REQUEST", "CHECKNOW:" + kClient}, {"_ORIGINATOR", "SYSTEM"}}, response);
    ASSERT_TRUE(waitUntil([&] { return checking.pending() == AppCastRequest::None; }));
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(ipc.broadcasts.isEmpty());
}

TEST_F(AppCastRequestTest, ADeploymentsCheckNowPostsItsOwnFormAndA403TellsTheClients) {
    const QString image = TestEnv::root() + "/image";
    TestEnv::writeFile(image + "/setup.ini", "[SETUP]\nDEPLOYMENT_NAME=Prod\nEXE_SEQUENCE=A\n[A]\nACTION=INSTALL\nZEL=L5&1&X&B1\n");
    CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", image + "/setup.ini"});
    DeployMgr deployment(settings.get());
    CommandLine::instance()->setCommandline({"MvQuillarySvc"});
    settings->setValue("SAMURL", bed.url("/appcast/services/appcastService/admin/sam/v5"));
    AppCastRequest checking(nullptr, kClient, &ipc, nullptr, &deployment, settings.get(), nullptr);
    bed.write("sam.status", "403");
    bed.write("sam.body", "too old");

    QVariantMap response;
    checking.process({{"_REQUEST", "CHECKNOW:" + kClient}}, response);
    EXPECT_EQ(response.value("Status").toString(), "SUCCESS");
    ASSERT_TRUE(waitUntil([&] { return checking.pending() == AppCastRequest::None; }));

    const QList<QJsonObject> got = bed.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].value("signatureValid").toBool());
    const QJsonObject state = QJsonDocument::fromJson(got[0].value("body").toString().toUtf8()).object();
    EXPECT_EQ(state.value("nonce").toString(), checking.nonce());
    EXPECT_FALSE(state.value("quillaryProfile").toObject().contains("deviceId"));
    EXPECT_NE(state.value("quillaryProfile").toObject().value("sdsId").toString(), store.handler->sdsId());
    EXPECT_EQ(state.value("softwareProfile").toObject().value("installed").toObject().value("products").toArray().size(), 1);

    // The clients are told to update; a user asked, so the user must act.
    ASSERT_EQ(ipc.broadcasts.size(), 1);
    EXPECT_EQ(ipc.broadcasts[0].value("_NOTIFICATION").toString(), "OLDVERSION");
    EXPECT_EQ(ipc.broadcasts[0].value("Source").toString(), "CheckNow");
    EXPECT_EQ(ipc.broadcasts[0].value("UserActionRequired").toString(), "true");
}
