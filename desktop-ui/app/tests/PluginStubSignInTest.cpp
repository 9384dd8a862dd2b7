// The service object's sign-in methods against the sign-in server stand-in
// on 127.0.0.1, from the UI thread and from a plug-in's own thread, and its
// notifications for the page.
#include "CNotificationCache.h"
#include "CPageLoadState.h"
#include "CPageNotifier.h"
#include "CPluginServiceStub.h"
#include "CWebServiceClient.h"
#include "SignInKeys.h"
#include "SignInServer.h"
#include "roots/KnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

namespace {

void writeJson(const QString& path, const QJsonObject& object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(object).toJson());
}

class PluginStubSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString folder = m_dir.path();
        writeJson(folder + "/config.json", {{"consumerKey", SignInKeys::consumerKey(0)},
                                            {"consumerSecret", SignInKeys::consumerSecret(0)},
                                            {"oauth2Key", "k"}, {"oauth2Secret", "s"}, {"tokenLifetime", 3600}});
        writeJson(folder + "/users.json", {{"users", QJsonArray{QJsonObject{{"login", "alice"}, {"password", "pw"},
                                                                            {"userId", "U7"}, {"userName", "alice"}}}}});
        m_server = std::make_unique<SignInServer>(folder.toStdString());
        ASSERT_TRUE(m_server->start());
        const QString url = QString::fromStdString(m_server->baseUrl());
        writeJson(KnownFolders::commonAppData() + "/Melverin/WebServices/servers.json",
                  {{"active", 0}, {"servers", QJsonObject{{"0", url}, {"1", url}, {"2", url}}}});
        writeJson(KnownFolders::userAppData() + "/Melverin/WebServices/dialog.json", {{"login", "alice"}, {"password", "pw"}});
        CWebServiceClient::instance()->initialize(L"en-US", L"MLVNAPP");
    }
    void TearDown() override {
        CWebServiceClient::uninitialize();
        m_server->stop();
        CPageNotifier::setFire(CPageNotifier::Fire());
    }
    // Runs call on a thread of its own while this (the UI) thread's loop turns.
    template <typename Call>
    void fromAnotherThread(Call call) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            call();
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SignInServer> m_server;
    CPluginServiceStub m_stub;
};

}  // namespace

TEST_F(PluginStubSignInTest, TokenAndUserIdOnlyWhileSignedIn) {
    std::wstring token = L"untouched", id;
    int expiry = -5;
    EXPECT_FALSE(m_stub.getOAuth1Token(token, expiry));
    EXPECT_EQ(token, L"untouched");
    EXPECT_EQ(expiry, -5);
    EXPECT_FALSE(m_stub.getUserId(id));
    EXPECT_FALSE(m_stub.refreshToken());

    ASSERT_TRUE(CWebServiceClient::instance()->login());
    ASSERT_TRUE(m_stub.getOAuth1Token(token, expiry));
    std::wstring expected;
    ASSERT_TRUE(CWebServiceClient::instance()->getAccessToken(expected));
    EXPECT_EQ(token, expected);
    EXPECT_GT(expiry, int(std::time(nullptr)) + 3000);
    ASSERT_TRUE(m_stub.getUserId(id));
    EXPECT_EQ(id, L"U7");

    // A plug-in's own thread gets the same, carried out on the UI thread.
    bool refreshed = false, gotToken = false;
    std::wstring fresh, idThere;
    int expiryThere = 0;
    fromAnotherThread([&] {
        refreshed = m_stub.refreshToken();
        gotToken = m_stub.getOAuth1Token(fresh, expiryThere);
        m_stub.getUserId(idThere);
    });
    EXPECT_TRUE(refreshed);
    EXPECT_TRUE(gotToken);
    EXPECT_NE(fresh, token);  // the refresh gave a new token
    EXPECT_EQ(idThere, L"U7");
}

TEST_F(PluginStubSignInTest, ErrorsReachThePageOnlyOnceItsObjectExists) {
    CNotificationCache::initialize();
    CPageLoadState::instance()->setLoaded(false);
    std::vector<std::string> cached;
    // Before the page object exists: dropped.
    m_stub.notifyError("{\"error\":1}\n");
    CNotificationCache::instance()->getAll(cached);
    EXPECT_TRUE(cached.empty());

    std::vector<std::string> fired;
    CPageNotifier::setFire([&](const std::string& json) { fired.push_back(json); });
    // While the page loads: kept for the page to fetch.
    m_stub.notifyError("{\"error\":2}\n");
    CNotificationCache::instance()->getAll(cached);
    EXPECT_EQ(cached, std::vector<std::string>{"{\"error\":2}\n"});
    EXPECT_TRUE(fired.empty());
    // Loaded: fired, also when a plug-in's thread sends it.
    CPageLoadState::instance()->setLoaded(true);
    fromAnotherThread([&] { m_stub.notifyError("{\"error\":3}\n"); });
    EXPECT_EQ(fired, std::vector<std::string>{"{\"error\":3}\n"});
    CPageLoadState::destroyInstance();
    CNotificationCache::uninitialize();
}
