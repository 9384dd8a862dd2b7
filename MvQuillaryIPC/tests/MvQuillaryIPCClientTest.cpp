#include "IPCEndpoint.h"
#include "IPCTestSupport.h"
#include "MvQuillaryUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>
#include <thread>

#include <unistd.h>

namespace {

const QString kName = QStringLiteral("QuillaryTestRaw");

// A server that speaks the wire directly, on the test's thread.
class RawServer {
public:
    RawServer() {
        IPCEndpoint::prepareForListen(kName);
        listening = server.listen(IPCEndpoint::path(kName));
    }
    bool accept() {
        // The connection may already have been taken in while the test's thread processed events.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(10000)) return false;
        socket.reset(server.nextPendingConnection());
        return socket != nullptr;
    }
    // The next JSON object the client wrote.
    QVariantMap readMessage() {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const QStringList objects = MvQuillaryUtil::splitJsonArray(QString::fromUtf8(buffer));
            if (!objects.isEmpty()) {
                buffer.remove(0, buffer.indexOf('{') + objects.first().toUtf8().size());
                QVariantMap map;
                MvQuillaryUtil::JsonToQVariantMap(objects.first(), map);
                return map;
            }
            if (socket->waitForReadyRead(50)) buffer += socket->readAll();
        }
        return {};
    }
    void write(const QByteArray& bytes) {
        socket->write(bytes);
        socket->waitForBytesWritten(5000);
    }
    QLocalServer server;
    std::unique_ptr<QLocalSocket> socket;
    QByteArray buffer;
    bool listening = false;
};

TEST(IPCClientSend, TakesTheReplyToItsOwnRequestAndHandsNotificationsOn) {
    RawServer raw;
    ASSERT_TRUE(raw.listening);
    ClientHost host(kName, false);
    ASSERT_TRUE(raw.accept());
    QVariantMap reply;
    bool ok = false;
    std::thread owner([&] {
        QVariantMap request = requestNamed(QStringLiteral("INSTALLNEXT"));
        ok = host.client().send(QStringLiteral("A:u"), request, reply);
    });
    EXPECT_EQ(raw.readMessage().value(QStringLiteral("_REQUEST")).toString(), QStringLiteral("INSTALLNEXT"));
    raw.write(R"({"_NOTIFICATION":"OVERALLPROGRESSCHANGE","_PROTOCOL":"MVQUILLARYSVC_1","_VERSION":"7"})");
    raw.write(R"({"_CLIENTREQUEST":"Q","_PROTOCOL":"MVQUILLARYSVC_1","_VERSION":"7"}{"Status":"COMPLETED"})");
    owner.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(reply, (QVariantMap{{QStringLiteral("Status"), QStringLiteral("COMPLETED")}}));
    ASSERT_TRUE(host.handler().waitForCount(2));
    EXPECT_EQ(host.handler().messages().at(0).value(QStringLiteral("_NOTIFICATION")).toString(),
              QStringLiteral("OVERALLPROGRESSCHANGE"));
    EXPECT_EQ(host.handler().messages().at(1).value(QStringLiteral("_CLIENTREQUEST")).toString(), QStringLiteral("Q"));
}

TEST(IPCClientSend, SilentServerEndsTheSendAfterItsTimeOut) {
    RawServer raw;
    ClientHost host(kName, false);
    ASSERT_TRUE(raw.accept());
    host.client().setSendTimeout(700);
    QVariantMap request = requestNamed(QStringLiteral("PING")), reply{{QStringLiteral("kept"), 1}};
    EXPECT_FALSE(host.client().send(QStringLiteral("A:u"), request, reply));
    EXPECT_EQ(reply, (QVariantMap{{QStringLiteral("kept"), 1}}));
    // The answer that comes late is not taken for a message from the server.
    raw.write(R"({"Status":"LATE"})");
    raw.write(R"({"_NOTIFICATION":"N","_PROTOCOL":"P","_VERSION":"7"})");
    ASSERT_TRUE(host.handler().waitForCount(1));
    EXPECT_EQ(host.handler().messages().first().value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("N"));
}

TEST(IPCClientSend, SilentServerEndsASendMadeOnTheClientsOwnThread) {
    RawServer raw;
    TestHandler handler;
    MvQuillaryIPCClient client(kName, QStringLiteral("P"), QStringLiteral("1"), &handler, true, false, false);
    client.connectToServer();
    ASSERT_TRUE(raw.accept());
    client.setSendTimeout(500);
    QVariantMap request = requestNamed(QStringLiteral("PING")), reply;
    EXPECT_FALSE(client.send(QStringLiteral("A:u"), request, reply));
    raw.write(R"({"Status":"LATE"}{"_NOTIFICATION":"N","_PROTOCOL":"P","_VERSION":"7"})");
    ASSERT_TRUE(waitUntil([&] { return !handler.messages().isEmpty(); }));
    EXPECT_EQ(handler.messages().first().value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("N"));
    // The next send on this thread still gets its own reply. The test's
    // thread is busy sending, so the answer comes from the bare descriptor.
    const int fd = static_cast<int>(raw.socket->socketDescriptor());
    std::thread answerer([fd] {
        char c = 0;
        for (int objects = 0; objects < 2 && ::read(fd, &c, 1) == 1;)  // the timed-out request, then this one
            if (c == '}') ++objects;
        const char reply[] = R"({"Status":"SUCCESS"})";
        EXPECT_EQ(::write(fd, reply, sizeof(reply) - 1), static_cast<ssize_t>(sizeof(reply) - 1));
    });
    EXPECT_TRUE(client.send(QStringLiteral("A:u"), request, reply));
    answerer.join();
    EXPECT_EQ(reply.value(QStringLiteral("Status")).toString(), QStringLiteral("SUCCESS"));
}

TEST(IPCClientSend, ServerThatGoesAwayEndsTheSendAtOnce) {
    RawServer raw;
    ClientHost host(kName, false);
    ASSERT_TRUE(raw.accept());
    QVariantMap reply;
    bool ok = true;
    QElapsedTimer clock;
    clock.start();
    std::thread owner([&] {
        QVariantMap request = requestNamed(QStringLiteral("PING"));
        ok = host.client().send(QStringLiteral("A:u"), request, reply);
    });
    raw.readMessage();
    raw.socket->abort();
    owner.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(clock.elapsed(), 60000);  // well before the two-minute default
    EXPECT_TRUE(waitUntil([&] { return !host.client().isConnected(); }));
}

TEST(IPCClientRespond, AnswersOnlyResultsWithResponseAndOnlyWhenAsked) {
    for (const bool respond : {true, false}) {
        RawServer raw;
        ClientHost host(kName, false, respond);
        ASSERT_TRUE(raw.accept());
        host.handler().answer = [](const QVariantMap& m) {
            if (m.contains(QStringLiteral("_NOTIFICATION"))) return QVariantMap{{QStringLiteral("x"), 1}};
            return QVariantMap{{QStringLiteral("_RESPONSE"), 42}};
        };
        raw.write(R"({"_NOTIFICATION":"N","_PROTOCOL":"P","_VERSION":"7"}{"_CLIENTREQUEST":"Q","_PROTOCOL":"P","_VERSION":"7"})");
        if (respond) {
            // The notification's result has no _RESPONSE: the first thing written is the answer to Q.
            EXPECT_EQ(raw.readMessage(), (QVariantMap{{QStringLiteral("_RESPONSE"), 42}}));
            continue;
        }
        ASSERT_TRUE(host.handler().waitForCount(2));
        for (const QString& name : {QStringLiteral("AFTER"), QStringLiteral("AFTER2")}) {
            std::thread owner([&] {
                QVariantMap request = requestNamed(name), reply;
                host.client().send(QStringLiteral("A:u"), request, reply);
            });
            EXPECT_EQ(raw.readMessage().value(QStringLiteral("_REQUEST")).toString(), name);
            raw.write(R"({"Status":"SUCCESS"})");
            owner.join();
        }
    }
}

TEST(IPCClientConnect, NotConnectedClientFailsAndGivesUpOnAMissingServer) {
    TestHandler handler;
    MvQuillaryIPCClient client(QStringLiteral("NoSuchServer"), QStringLiteral("P"), QStringLiteral("1"), &handler, true,
                               false, false);
    EXPECT_FALSE(client.isConnected());
    QVariantMap request = requestNamed(QStringLiteral("PING")), reply;
    EXPECT_FALSE(client.send(QStringLiteral("A:u"), request, reply));
    int connectedSignals = 0;
    QObject::connect(&client, &MvQuillaryIPCClient::connected, [&] { ++connectedSignals; });
    client.setConnectAttempts(2, 300);
    QElapsedTimer clock;
    clock.start();
    client.connectToServer();
    EXPECT_GE(clock.elapsed(), 550);  // both attempts are waited out
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(connectedSignals, 0);
}

TEST(IPCClientConnect, FindsAServerThatStartsWhileItRetries) {
    std::unique_ptr<ServerHost> server;
    std::thread starter([&] {
        QThread::msleep(600);
        server = std::make_unique<ServerHost>(kName, false);
    });
    TestHandler handler;
    MvQuillaryIPCClient client(kName, QStringLiteral("P"), QStringLiteral("1"), &handler, true, false, false);
    client.setConnectAttempts(3, 2000);
    client.connectToServer();
    starter.join();
    ASSERT_TRUE(client.isConnected());
    // On the owner's own thread the send reads the socket itself.
    QVariantMap request = requestNamed(QStringLiteral("PING")), reply;
    ASSERT_TRUE(client.send(QStringLiteral("A:u"), request, reply));
    EXPECT_EQ(reply.value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
    client.disconnectFromServer();
    server.reset();
}

}  // namespace
