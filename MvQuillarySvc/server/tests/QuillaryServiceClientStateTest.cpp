#include "QuillaryServiceClientState.h"
#include "ClientStateTestBed.h"

#include "ServerManager.h"

#include <gtest/gtest.h>

namespace {

class ClientStateTaskTest : public ::testing::Test, public ClientStateBed {
protected:
    void SetUp() override {
        settings->setValue("ClientStateURL", bed.url("/status/services/statusService/v5"));
        ServerManager::init(settings.get(), &ipc);
        task = std::make_unique<QuillaryServiceClientState>(&service, kClient, &ipc, sds.get(), settings.get(), sessions.get());
        QObject::connect(task.get(), &QuillaryServiceClientState::needsUpdate, &counter, [this] { ++updates; });
    }
    void TearDown() override { task.reset(); }
    bool settled() { return waitUntil([&] { return !task->pending(); }); }

    UpdateServiceBed bed;
    std::unique_ptr<QuillaryServiceClientState> task;
    QObject counter;
    int updates = 0;
};

}  // namespace

TEST_F(ClientStateTaskTest, TheSchedulerSeesTheClientsSettings) {
    ASSERT_TRUE(registerClient());
    EXPECT_EQ(task->name(), "QuillaryServiceClientState");
    EXPECT_EQ(task->clientId(), kClient);
    EXPECT_EQ(task->interval(), 86400000u);
    EXPECT_EQ(task->delay(), 5000u);
    EXPECT_EQ(task->lastRun(), 0);
    TestEnv::writeFile(ini, "[General]\nClientStateSendInterval=3600000\nClientStateSendDelay=20\n");
    EXPECT_EQ(task->interval(), 3600000u);
    EXPECT_EQ(task->delay(), 20u);
    // The service's task factory (a started service) is tested with the service's life cycle.
}

TEST_F(ClientStateTaskTest, ARunPostsTheSignedDocumentAndRecordsTheSend) {
    ASSERT_TRUE(signIn("secret-token", kNow + 7200));
    task->run();
    EXPECT_TRUE(task->pending());
    // A second run while the reply is outstanding sends nothing.
    task->run();
    const qint64 sent = task->lastRun();
    EXPECT_LT(std::abs(sent - QDateTime::currentMSecsSinceEpoch()), 2000);
    ASSERT_TRUE(settled());

    const QList<QJsonObject> got = bed.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].value("method").toString(), "POST");
    EXPECT_EQ(got[0].value("path").toString(), "/status/services/statusService/v5");
    EXPECT_TRUE(got[0].value("signatureValid").toBool());
    EXPECT_TRUE(got[0].value("headers").toObject().value("authorization").toString().contains(ServerManager::accessId()));
    const QJsonObject state = QJsonDocument::fromJson(got[0].value("body").toString().toUtf8()).object();
    EXPECT_EQ(jsonAt(state, "quillaryProfile/deviceId"), QJsonValue("device-1"));
    EXPECT_EQ(jsonAt(state, "quillaryProfile/sdsId"), QJsonValue(store.handler->sdsId()));
    EXPECT_EQ(jsonAt(state, "userProfile/oauthToken"), QJsonValue("secret-token"));
    EXPECT_EQ(state.value("nonce").toString().size(), 38);
    // A 200 reply ends the upload quietly; the next run is a day after the send.
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(ipc.broadcasts.isEmpty());
    EXPECT_EQ(task->lastRun(), sent);
}

TEST_F(ClientStateTaskTest, ErrorRepliesAreLoggedAndA403AsksForTheSelfUpdate) {
    ASSERT_TRUE(registerClient());
    const struct { const char* status; int updates; } cases[] = {{"403", 1}, {"500", 0}, {"404", 0}};
    for (const auto& c : cases) {
        updates = 0;
        ipc.broadcasts.clear();
        bed.write("clientstate.status", c.status);
        bed.write("clientstate.body", "service too old");
        task->run();
        ASSERT_TRUE(task->pending()) << c.status;
        ASSERT_TRUE(settled()) << c.status;
        EXPECT_EQ(updates, c.updates) << c.status;
        // Every error reaches the clients as a network error.
        ASSERT_EQ(ipc.broadcasts.size(), 1) << c.status;
        EXPECT_EQ(ipc.broadcasts[0].value("_NOTIFICATION").toString(), "NETWORKERROR");
        EXPECT_GT(task->lastRun(), 0);
    }
}

TEST_F(ClientStateTaskTest, AnOfflineServicePostponesAndNothingIsRecorded) {
    ASSERT_TRUE(registerClient());
    service.onNetworkStatusChanged(false);
    task->run();
    EXPECT_TRUE(task->retryArmed());
    EXPECT_EQ(task->retryInterval(), QuillaryServiceClientState::kRetryMs);
    EXPECT_FALSE(task->pending());
    EXPECT_EQ(task->lastRun(), 0);

    // A product installed outside the suite reaches the run, which postpones again.
    task->onNewZel();
    EXPECT_TRUE(task->retryArmed());
    service.onNetworkStatusChanged(true);
    task->onNewZel();
    EXPECT_FALSE(task->retryArmed());
    ASSERT_TRUE(task->pending());
    ASSERT_TRUE(settled());
    EXPECT_EQ(bed.received().size(), 1);
}

TEST_F(ClientStateTaskTest, WithoutASessionOrADocumentNothingIsSent) {
    // No session: the new-product path does nothing at all.
    task->onNewZel();
    EXPECT_FALSE(task->pending());
    EXPECT_FALSE(task->retryArmed());
    // A registered client without a device identifier: no document.
    ASSERT_TRUE(registerClient({{"_DEVICEID", ""}}));
    task->run();
    EXPECT_FALSE(task->pending());
    EXPECT_EQ(task->lastRun(), 0);
    // A signed-in user whose token has run out: no document either.
    ASSERT_TRUE(signIn("secret-token", kNow + 100));
    task->run();
    EXPECT_FALSE(task->pending());
    EXPECT_TRUE(bed.received().isEmpty());
    // The token reaches no broadcast and no text of a notification (the
    // session's own client is sent its token as "CurrentToken" to refresh it).
    for (const QVariantMap& message : ipc.broadcasts)
        EXPECT_FALSE(QJsonDocument::fromVariant(message).toJson().contains("secret-token"));
    for (const auto& [client, message] : ipc.posts)
        for (const char* text : {"ErrorMessage", "ErrorString"})
            EXPECT_FALSE(message.value(text).toString().contains("secret-token")) << text;
}

TEST_F(ClientStateTaskTest, AReplyThatNeverEndsDoesNotHoldTheTask) {
    ASSERT_TRUE(registerClient());
    setSuiteValue("Server/ReplyTimeoutMs", 1000);
    bed.write("clientstate.stall", "");
    task->run();
    ASSERT_TRUE(task->pending());
    ASSERT_TRUE(waitUntil([&] { return !task->pending(); }, 15000));
    EXPECT_EQ(updates, 0);

    // The next run sends again.
    QFile::remove(bed.catalogue + "/clientstate.stall");
    task->run();
    ASSERT_TRUE(task->pending());
    ASSERT_TRUE(settled());
    EXPECT_EQ(bed.received().size(), 2);
}
