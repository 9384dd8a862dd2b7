// The install program's IPC manager with real sockets: the service's
// request server and a local client of the install servers are played by
// the test (the IPC library's test hosts).
#include "IPCEndpoint.h"
#include "IPCTestSupport.h"
#include "MvQuillaryInstSvcIPCMgr.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The subscriber's messages: SUBSCRIBE with the identity of clientId.
QVariantMap subscribe(const QString& appId, const QString& userId) {
    return {{"_REQUEST", "SUBSCRIBE"}, {"_APPID", appId}, {"_USERID", userId}};
}

// The manager with its handler (the setup-integration object's place) on a
// thread of its own, as in the program.
struct Manager {
    Manager() {
        handlerObject.moveToThread(&thread);
        thread.start();
    }
    ~Manager() {
        thread.quit();
        thread.wait();
    }
    QThread thread;
    TestHandler handlerObject;
    TestHandler& handler = handlerObject;
    MvQuillaryInstSvcIPCMgr mgr{QStringLiteral("APP:host-user")};
};

}  // namespace

TEST(InstSvcIPCMgrTest, TalksToTheServiceWithItsIdentityAndToItsSubscriberWithTheInstallServersOne) {
    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    service.handler().answer = [](const QVariantMap& m) {
        return QVariantMap{{"Status", "SUCCESS"}, {"Echo", m.value("_REQUEST")}};
    };
    Manager m;
    ASSERT_TRUE(m.mgr.init(&m.handler, false, true, false));
    EXPECT_TRUE(IPCEndpoint::path(MvQuillaryInstSvcIPCMgr::_instSvcOutServer).startsWith(KnownFolders::userRunFolder()));

    QVariantMap request{{"_REQUEST", "INSTALLNEXT"}};
    QVariantMap reply;
    ASSERT_TRUE(m.mgr.sendToQMX(request, reply));
    EXPECT_EQ(reply.value("Echo").toString(), "INSTALLNEXT");
    ASSERT_TRUE(service.handler().waitForCount(1));
    const QVariantMap seen = service.handler().messages().first();
    EXPECT_EQ(seen.value("_APPID").toString(), "APP");
    EXPECT_EQ(seen.value("_USERID").toString(), "host-user");
    EXPECT_EQ(seen.value("_PROTOCOL").toString(), "MVQUILLARYSVC_1");

    // Subscribers: on the in-server only, under another identifier, and the right one.
    ClientHost inOnly(MvQuillaryInstSvcIPCMgr::_instSvcInServer, true);
    ClientHost other(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
    ClientHost right(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
    EXPECT_EQ(inOnly.request(subscribe("APP", "host-user")).value("Echo").toString(), "SUBSCRIBE");
    other.request(subscribe("APP", "someone-else"));
    EXPECT_EQ(right.request(subscribe("APP", "host-user")).value("Echo").toString(), "SUBSCRIBE");
    // Each SUBSCRIBE reached the handler too.
    ASSERT_TRUE(m.handler.waitForCount(3));

    m.mgr.post({{"_NOTIFICATION", "INSTALLMESSAGE"}, {"_ID", "P1"}});
    ASSERT_TRUE(right.handler().waitForCount(1));
    const QVariantMap note = right.handler().messages().first();
    EXPECT_EQ(note.value("_APPID").toString(), "MVQUILLARYINSTSVC");
    EXPECT_EQ(note.value("_USERID").toString(), "host-user");
    EXPECT_EQ(note.value("_VERSION").toString(), "1.0");

    right.handler().answer = [](const QVariantMap&) { return QVariantMap{{"_RESPONSE", 2}}; };
    QVariantMap answer;
    ASSERT_TRUE(m.mgr.send({{"_NOTIFICATION", "USER_MESSAGE"}, {"_ID", "P1"}}, answer));
    EXPECT_EQ(answer.value("_RESPONSE").toInt(), 2);
    m.mgr.broadcast({{"_NOTIFICATION", "EVERYONE"}});
    ASSERT_TRUE(other.handler().waitForCount(1));
    QThread::msleep(300);
    EXPECT_TRUE(inOnly.handler().messages().isEmpty());
    for (const QVariantMap& msg : other.handler().messages()) EXPECT_EQ(msg.value("_NOTIFICATION").toString(), "EVERYONE");

    std::atomic<int> stopped{0};
    QObject::connect(&m.mgr, &MvQuillaryInstSvcIPCMgr::stopped, [&] { ++stopped; });
    m.mgr.stop();
    EXPECT_EQ(stopped, 0);
    EXPECT_TRUE(waitUntil([&] { return stopped == 1; }));
    EXPECT_FALSE(m.mgr.outServer()->isListening());
}

TEST(InstSvcIPCMgrTest, EverySendToTheSubscriberEndsWithinTheTimeOut) {
    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    Manager m;
    m.mgr.setSendTimeout(500);
    ASSERT_TRUE(m.mgr.init(&m.handler, false, true, false));
    // Nobody subscribed: at once, reply untouched.
    QVariantMap reply{{"kept", 1}};
    EXPECT_FALSE(m.mgr.send({{"_NOTIFICATION", "USER_MESSAGE"}}, reply));
    EXPECT_EQ(reply, (QVariantMap{{"kept", 1}}));
    m.mgr.post({{"_NOTIFICATION", "DROPPED"}});
    // A subscriber that never answers holds the sender for the time-out only.
    ClientHost silent(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true, false);
    silent.request(subscribe("APP", "host-user"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(m.mgr.send({{"_NOTIFICATION", "USER_MESSAGE"}}, reply));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_GE(timer.elapsed(), 400);
}

TEST(InstSvcIPCMgrTest, OnlyThisAccountAndRootReachTheInstallServers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    Manager m;
    ASSERT_TRUE(m.mgr.init(&m.handler, false, true, false));
    for (const QString& name : {MvQuillaryInstSvcIPCMgr::_instSvcInServer, MvQuillaryInstSvcIPCMgr::_instSvcOutServer}) {
        SCOPED_TRACE(name.toStdString());
        const int fd = TestEnv::connectAs(TestEnv::nobodyUid(), TestEnv::nobodyGid(), IPCEndpoint::path(name));
        EXPECT_LT(fd, 0);
        if (fd >= 0) ::close(fd);
    }
    ClientHost mine(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
    EXPECT_EQ(mine.request(subscribe("APP", "host-user")).value("Echo").toString(), "SUBSCRIBE");
}

TEST(InstSvcIPCMgrTest, WithoutTheServiceInitFailsAndStopEndsAtOnce) {
    Manager m;
    m.mgr.setConnectAttempts(1, 300);
    EXPECT_FALSE(m.mgr.init(&m.handler, false, true, false));
    EXPECT_EQ(m.mgr.inServer(), nullptr);
    int stopped = 0;
    QObject::connect(&m.mgr, &MvQuillaryInstSvcIPCMgr::stopped, [&] { ++stopped; });
    m.mgr.stop();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(m.mgr.applicationId(), "APP");
    EXPECT_EQ(m.mgr.userId(), "host-user");
}
