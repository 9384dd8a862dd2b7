#include "CURequest.h"

#include "Logging.h"
#include "SdsManager.h"
#include "SdsTestStore.h"
#include "ServerManager.h"
#include "ServerTestBed.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "sessions/SessionTable.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QString kUser = "corp-jdoe";
const QString kClient = "SKERROW:" + kUser;

// One unit of each kind the reply carries: a product, an update with
// dependencies and flags, a not-found answer, an unknown error and an invalid element.
const char kReply[] = R"({"consumableUnitsV6Response": {
  "zel1ConsumableUnits": [
    {"consumableUnit": {"id": "{PRD1}", "unitType": "prd", "state": "published", "zel2": "Z1"}},
    {"errorCode": "NOT_FOUND", "zel1": "L1&2015&X&B1"}],
  "zel2ConsumableUnits": [
    {"consumableUnit": {"id": "UPD1", "unitType": "update", "type": "hotfix", "targetZel1s": ["L1&2015&X&B1"],
                        "targetZel2s": ["Z1"], "dependencyCuIds": ["{PRD1}", "GONE"], "supercedesCuIds": ["{OLD}"],
                        "visible": false, "required": true}},
    {"errorCode": "NOT_FOUND", "zel1": "ignored", "zel2": "{Z404}"},
    {"errorCode": "BUSY", "zel2": "Z500"},
    null, 7, {"consumableUnit": "x"}]}})";

class CURequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        // The catalogue folder outlives a test: start from an empty one.
        for (const QString& name : QDir(bed.catalogue).entryList(QDir::Files | QDir::Hidden))
            if (name != ".keep") QFile::remove(bed.catalogue + "/" + name);
        useSessions(R"({"id": "c1", "user": "jdoe", "uid": 5001, "domain": "corp", "seat": "seat0", "state": "active"})");
        store.open();
        manager = std::make_unique<SdsManager>(store.handler.get());
        settings = std::make_unique<SettingManager>(false, &ipc);
        settings->setValue("cuRequestURL", bed.url("/svc/consumableUnits/v6"));
        registerClient(kUser);
        settings->setValue("DeviceId/" + kUser, "DEV-1", true);
        sessions = std::make_unique<SessionManager>(nullptr, &ipc, nullptr, settings.get());
        ServerManager::init(settings.get(), &ipc);
        bed.write("cu.json", kReply);
    }
    void TearDown() override { unsetenv(SessionTable::kSessionsFileVariable); }

    static void useSessions(const QByteArray& sessions) {
        const QString path = TestEnv::root() + "/sessions.json";
        ASSERT_TRUE(TestEnv::writeFile(path, "{\"sessions\": [" + sessions + "]}"));
        setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    }
    void registerClient(const QString& user) {
        const QString ini = TestEnv::root() + "/" + user + ".ini";
        TestEnv::writeFile(ini, "[General]\n");
        settings->setValue("INIs/SKERROW:" + user, ini);
        settings->setValue("PrivacyPolicy/" + user, "1");
    }
    std::unique_ptr<CURequest> make(CURequest::Timing timing) {
        auto request = std::make_unique<CURequest>(manager.get(), &ipc, settings.get(), sessions.get(), timing);
        request->setClock([this] { return now; });
        QObject::connect(request.get(), &CURequest::newAsset, &receiver, [this](const QHash<QString, Asset>& a, bool notify) {
            handed.append(a);
            EXPECT_TRUE(notify);
        });
        return request;
    }
    static CURequest::Timing quick() {
        CURequest::Timing t;
        t.coalesceMs = 100;
        t.retryMs = 200;
        return t;
    }
    // The zel2s of every request the stand-in received.
    QList<QStringList> sentBatches() {
        QList<QStringList> out;
        for (const QJsonObject& r : bed.received()) {
            const QJsonObject body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
            QStringList zels;
            for (const QJsonValue& v : body.value("consumableUnitsV6Request").toObject().value("zel2s").toArray())
                zels.append(v.toString());
            out.append(zels);
        }
        return out;
    }
    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }

    SdsTestStore store;
    std::unique_ptr<SdsManager> manager;
    RecordingIpcManager ipc;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<SessionManager> sessions;
    UpdateServiceBed bed;
    QObject receiver;
    QList<QHash<QString, Asset>> handed;
    qint64 now = 1700000000;
};

}  // namespace

TEST_F(CURequestTest, IdentifiersGoOutInSignedBatchesOfTenOneRequestAtATime) {
    auto request = make(quick());
    EXPECT_EQ(request->getClientId(), kClient);
    QStringList zels;
    for (int i = 0; i < 23; ++i) zels.append(QString("Z%1").arg(i, 2, 10, QChar('0')));
    request->getCUData(zels.mid(0, 12) + QStringList{"L1&2015&X&B1"} + zels.mid(12));
    ASSERT_TRUE(waitUntil([&] { return !handed.isEmpty(); }, 15000));

    EXPECT_EQ(sentBatches(), (QList<QStringList>{zels.mid(0, 10), zels.mid(10, 10), zels.mid(20)}));
    const QList<QJsonObject> got = bed.received();
    for (const QJsonObject& r : got) {
        EXPECT_TRUE(r.value("signatureValid").toBool());
        EXPECT_EQ(r.value("method").toString(), "POST");
        EXPECT_FALSE(r.value("body").toString().contains("&"));
    }
    const QJsonObject body = QJsonDocument::fromJson(got.last().value("body").toString().toUtf8()).object();
    ASSERT_EQ(body.keys(), QStringList{"consumableUnitsV6Request"});
    const QJsonObject req = body.value("consumableUnitsV6Request").toObject();
    EXPECT_EQ(req.keys(), (QStringList{"lang", "nonce", "quillaryProfile", "timeStamp", "userProfile", "zel1s", "zel2s"}));
    EXPECT_TRUE(req.value("zel1s").toArray().isEmpty());
    EXPECT_EQ(req.value("nonce").toString(), request->nonce());
    EXPECT_EQ(req.value("nonce").toString().size(), 38);
    EXPECT_EQ(req.value("nonce").toString(), req.value("nonce").toString().toUpper());
    const QJsonObject profile = req.value("quillaryProfile").toObject();
    EXPECT_EQ(profile.value("clientType").toString(), "SKERROW");
    EXPECT_EQ(profile.value("deviceId").toString(), "DEV-1");
    EXPECT_EQ(profile.value("sdsId").toString(), store.handler->sdsId());
    EXPECT_EQ(profile.value("clientVersion").toString(), settings->version());
    const QJsonObject user = req.value("userProfile").toObject();
    EXPECT_EQ(user.keys(), (QStringList{"lang", "mvUserId", "nativeUserName", "vorxGuid"}));
    EXPECT_EQ(user.value("nativeUserName").toString(), "corp\\jdoe");

    // Every reply was taken; one hand-over for the drained queue.
    EXPECT_TRUE(waitUntil([&] { return !request->busy(); }));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_TRUE(handed[0].contains("PRD1"));
    EXPECT_TRUE(request->receivedUnits().isEmpty());
    EXPECT_TRUE(ipc.broadcasts.isEmpty());
}

TEST_F(CURequestTest, CallsCloseTogetherAreCoalescedAndRepeatsSuppressedForADay) {
    CURequest::Timing timing = quick();
    timing.coalesceMs = 1000;
    auto request = make(timing);
    request->getCUData({"A"});
    waitUntil([] { return false; }, 300);
    request->getCUData({"B", "A"});
    waitUntil([] { return false; }, 800);
    EXPECT_TRUE(bed.received().isEmpty());  // the second call restarted the wait
    ASSERT_TRUE(waitUntil([&] { return handed.size() == 1; }, 10000));
    EXPECT_EQ(sentBatches(), (QList<QStringList>{{"A", "B"}}));
    EXPECT_TRUE(log().contains("CURequest::getCUData: ignore zel A"));

    // Within 24 hours nothing is asked again; at 24 hours it is.
    now += 86399;
    request->getCUData({"A", "B"});
    waitUntil([] { return false; }, 1300);
    EXPECT_EQ(bed.received().size(), 1);
    now += 1;
    request->getCUData({"B"});
    ASSERT_TRUE(waitUntil([&] { return handed.size() == 2; }, 10000));
    EXPECT_EQ(sentBatches().last(), QStringList{"B"});
}

TEST_F(CURequestTest, RepliedUnitsBecomeAssetsAndNotFoundOnesAreBlocked) {
    auto request = make(quick());
    request->setNonce("{N}");
    ASSERT_TRUE(request->parseCUResponse(UpdateServiceServer::signedReply(kReply, "{N}", false)));
    emit request->finished();
    ASSERT_EQ(handed.size(), 1);
    const QHash<QString, Asset> assets = handed[0];
    EXPECT_EQ(assets.keys().size(), 3);  // PRD1, UPD1 and the GONE entry made for its parents

    const Asset product = assets.value("PRD1");
    EXPECT_EQ(product.state(), 0);
    EXPECT_EQ(product.value("publishState").toString(), "published");
    EXPECT_EQ(product.value("visible").toString(), "1");
    EXPECT_EQ(product.value("required").toString(), "1");
    EXPECT_EQ(product.value("parents").toStringList(), QStringList{"UPD1"});

    const Asset update = assets.value("UPD1");
    EXPECT_EQ(update.state(), 14);
    EXPECT_EQ(update.value("zels").toStringList(), (QStringList{"L1&2015&X&B1", "Z1"}));
    EXPECT_EQ(update.value("dependency").toStringList(), (QStringList{"PRD1", "GONE"}));
    EXPECT_EQ(update.value("supercedes").toStringList(), QStringList{"OLD"});
    EXPECT_EQ(update.value("visible").toString(), "0");
    EXPECT_EQ(update.value("required").toString(), "1");
    EXPECT_EQ(assets.value("GONE").value("parents").toStringList(), QStringList{"UPD1"});
    EXPECT_TRUE(log().contains("CURequest::parseCUResponse: invalid cu data detected"));

    // Not-found identifiers are not asked for again within a day; others are.
    request->getCUData({"{Z404}", "L1&2015&X&B1", "Z500"});
    EXPECT_TRUE(log().contains("ignore zel {Z404}"));
    EXPECT_TRUE(log().contains("ignore zel L1&2015&X&B1"));
    EXPECT_EQ(request->queue(), QStringList{"Z500"});
}

TEST_F(CURequestTest, RefusedRepliesKeepNothing) {
    auto request = make(quick());
    request->setNonce("{N}");
    const QByteArray good = UpdateServiceServer::signedReply(kReply, "{N}", false);
    QByteArray tampered = good;
    tampered.replace("hotfix", "evilfx");
    const QList<QPair<const char*, QByteArray>> cases = {
        {"wrong nonce", UpdateServiceServer::signedReply(kReply, "{OTHER}", false)},
        {"tampered", tampered},
        {"truncated", good.left(good.size() - 20)},
        {"not JSON", "\x01consumableUnitsV6Response"},
        {"an array", "[1, 2]"},
        {"no signature", R"({"consumableUnitsV6Response": {}, "cnonce": "{N}"})"},
        {"response of the wrong type", UpdateServiceServer::signedReply(R"({"consumableUnitsV6Response": [1]})", "{N}", false)},
    };
    for (const auto& [name, body] : cases) EXPECT_FALSE(request->parseCUResponse(body)) << name;
    EXPECT_TRUE(request->receivedUnits().isEmpty());
    request->getCUData({"{Z404}"});
    EXPECT_EQ(request->queue(), QStringList{"{Z404}"});  // not blocked by a refused reply

    // Lists and members of the wrong types are passed over.
    EXPECT_TRUE(request->parseCUResponse(UpdateServiceServer::signedReply(
        R"({"consumableUnitsV6Response": {"zel1ConsumableUnits": {"a": 1}, "zel2ConsumableUnits": [
             {"consumableUnit": {"id": ["x"], "unitType": "prd"}}, {"errorCode": ["NOT_FOUND"]},
             {"consumableUnit": {"id": "U", "unitType": 5, "targetZel2s": "Z", "dependencyCuIds": {"a": "b"}}}]}})",
        "{N}", false)));
    ASSERT_EQ(request->receivedUnits().keys(), QStringList{"U"});
    EXPECT_TRUE(request->receivedUnits().value("U").value("zels").toStringList().isEmpty());
    request->updateParents();
}

TEST_F(CURequestTest, AFailedBatchIsSentAgainAndGivenUpAfterItsAttempts) {
    // The first reply fails; the queue is sent again and the second succeeds.
    bed.write("cu.status", "500");
    CURequest::Timing timing = quick();
    timing.retryMs = 1500;
    auto request = make(timing);
    request->getCUData({"A", "B"});
    ASSERT_TRUE(waitUntil([&] { return bed.received().size() == 1 && !request->busy(); }, 10000));
    EXPECT_EQ(request->queue(), (QStringList{"A", "B"}));
    ASSERT_EQ(ipc.broadcasts.size(), 1);
    EXPECT_EQ(ipc.broadcasts[0].value("_NOTIFICATION").toString(), "NETWORKERROR");
    EXPECT_EQ(ipc.broadcasts[0].value("Source").toString(), "QuillarySvcReqCU");
    QFile::remove(bed.catalogue + "/cu.status");
    ASSERT_TRUE(waitUntil([&] { return handed.size() == 1; }, 10000));
    EXPECT_EQ(sentBatches(), (QList<QStringList>{{"A", "B"}, {"A", "B"}}));
    EXPECT_TRUE(request->queue().isEmpty());
}

TEST_F(CURequestTest, AFailedBatchWaitsForItsRetryWithoutHoldingTheRestOfTheQueue) {
    bed.write("cu.status", "500");
    CURequest::Timing timing = quick();
    timing.retryMs = 600000;  // far beyond this test
    auto request = make(timing);
    request->getCUData({"A", "B"});
    ASSERT_TRUE(waitUntil([&] { return bed.received().size() == 1 && !request->busy(); }, 10000));
    QFile::remove(bed.catalogue + "/cu.status");
    // Identifiers asked for meanwhile go out at the usual pace.
    request->getCUData({"C"});
    ASSERT_TRUE(waitUntil([&] { return bed.received().size() == 2 && !request->busy(); }, 10000));
    EXPECT_EQ(sentBatches(), (QList<QStringList>{{"A", "B"}, {"C"}}));
    EXPECT_EQ(request->queue(), (QStringList{"A", "B"}));  // still waiting for their retry
}

TEST_F(CURequestTest, TheBatchesAfterAFailedOneGoOutWithoutItsRetryWait) {
    bed.write("cu.status", "500");
    CURequest::Timing timing = quick();
    timing.retryMs = 600000;
    auto request = make(timing);
    QStringList zels;
    for (int i = 0; i < 12; ++i) zels.append(QString("Z%1").arg(i, 2, 10, QChar('0')));
    request->getCUData(zels);
    ASSERT_TRUE(waitUntil([&] { return bed.received().size() == 1 && !request->busy(); }, 10000));
    QFile::remove(bed.catalogue + "/cu.status");
    ASSERT_TRUE(waitUntil([&] { return bed.received().size() == 2 && !request->busy(); }, 10000));
    EXPECT_EQ(sentBatches(), (QList<QStringList>{zels.mid(0, 10), zels.mid(10)}));
}

TEST_F(CURequestTest, StalledOversizedAndUnbuildableBatchesEndAndAreGivenUp) {
    setSuiteValue("Server/ReplyTimeoutMs", 800);
    setSuiteValue("Server/MaxReplyBytes", 500);
    const struct { const char* name; std::function<void()> arrange; } cases[] = {
        {"stalled", [&] { bed.write("cu.stall", ""); }},
        {"oversized", [&] { bed.write("cu.json", QByteArray(R"({"consumableUnitsV6Response": {"pad": ")") + QByteArray(4000, 'x') + "\"}}"); }},
        {"no device", [&] { settings->remove("DeviceId/" + kUser); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const int before = bed.received().size();
        CURequest::Timing timing = quick();
        timing.maxAttempts = 2;
        auto request = make(timing);
        int finished = 0;
        QObject::connect(request.get(), &CURequest::finished, &receiver, [&finished] { ++finished; });
        request->getCUData({"A"});
        ASSERT_TRUE(waitUntil([&] { return finished > 0; }, 15000));
        EXPECT_FALSE(request->busy());
        EXPECT_TRUE(request->queue().isEmpty());
        EXPECT_TRUE(request->receivedUnits().isEmpty());
        EXPECT_EQ(bed.received().size() - before, std::string(c.name) == "no device" ? 0 : 2);
        // Given up: blocked like an identifier asked for.
        request->getCUData({"A"});
        EXPECT_TRUE(request->queue().isEmpty());
        QFile::remove(bed.catalogue + "/cu.stall");
        bed.write("cu.json", kReply);
    }
    EXPECT_TRUE(handed.isEmpty());
    setSuiteValue("Server/ReplyTimeoutMs", 120000);
    setSuiteValue("Server/MaxReplyBytes", 32 * 1024 * 1024);
}

TEST_F(CURequestTest, TheClientIsTheLastQualifyingLoggedOnUserAndIsKept) {
    useSessions(R"({"id": "c1", "user": "jdoe", "uid": 5001, "domain": "corp", "seat": "seat0", "state": "active"},
                   {"id": "c2", "user": "amy", "uid": 5002, "domain": "corp", "seat": "seat1", "state": "active"},
                   {"id": "c3", "user": "bob", "uid": 5003, "domain": "corp", "seat": "seat2", "state": "active"})");
    registerClient("corp-amy");
    registerClient("corp-bob");
    settings->setValue("PrivacyPolicy/corp-bob", "0");
    auto request = make(quick());
    EXPECT_EQ(request->getClientId(), "SKERROW:corp-amy");
    useSessions("");
    EXPECT_EQ(request->getClientId(), "SKERROW:corp-amy");

    // Nobody qualifies: nothing is queued.
    auto nobody = make(quick());
    EXPECT_TRUE(nobody->getClientId().isEmpty());
    nobody->getCUData({"A"});
    EXPECT_TRUE(nobody->queue().isEmpty());
}
