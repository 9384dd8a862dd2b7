#include "IPCEndpoint.h"
#include "IPCTestSupport.h"
#include "MvQuillaryUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <map>
#include <memory>
#include <thread>
#include <vector>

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

// A server whose answers carry no id (not this library): a late answer could
// be taken for the next one, so a send that times out closes the connection.
TEST(IPCClientSend, UnmarkedServerThatMissesTheTimeOutIsDisconnected) {
    RawServer raw;
    ClientHost host(kName, false);
    ASSERT_TRUE(raw.accept());
    host.client().setSendTimeout(500);
    QVariantMap request = requestNamed(QStringLiteral("PING")), reply{{QStringLiteral("kept"), 1}};
    EXPECT_FALSE(host.client().send(QStringLiteral("A:u"), request, reply));
    EXPECT_EQ(reply, (QVariantMap{{QStringLiteral("kept"), 1}}));
    EXPECT_TRUE(waitUntil([&] { return !host.client().isConnected(); }));
    raw.write(R"({"Status":"LATE"})");
    QVariantMap again = requestNamed(QStringLiteral("PING"));
    EXPECT_FALSE(host.client().send(QStringLiteral("A:u"), again, reply));
    EXPECT_TRUE(host.handler().messages().isEmpty());
}

TEST(IPCClientSend, UnmarkedServerThatMissesTheTimeOutOnTheClientsOwnThreadIsDisconnected) {
    RawServer raw;
    TestHandler handler;
    MvQuillaryIPCClient client(kName, QStringLiteral("P"), QStringLiteral("1"), &handler, true, false, false);
    client.connectToServer();
    ASSERT_TRUE(raw.accept());
    client.setSendTimeout(500);
    QVariantMap request = requestNamed(QStringLiteral("PING")), reply;
    EXPECT_FALSE(client.send(QStringLiteral("A:u"), request, reply));
    EXPECT_FALSE(client.isConnected());
}

// Answers of this library carry the id of their request: whatever the order
// in which late answers come, each send gets the answer to its own request.
struct LateCase {
    const char* name;
    int timedOut;                   // sends that time out first (1, 2, ...)
    std::vector<int> answersBefore;  // answers written, by send number, before the last send's own
    std::vector<int> answersAfter;   // answers written after it
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateAnswers : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswers, EverySendGetsTheAnswerToItsOwnRequest) {
    const LateCase& c = GetParam();
    RawServer raw;
    ClientHost host(kName, false);
    ASSERT_TRUE(raw.accept());
    host.client().setSendTimeout(400);
    std::map<int, qint64> ids;  // send number -> id its request carried
    auto answer = [&](int number) {
        raw.write(QStringLiteral(R"({"Status":"SUCCESS","Echo":"%1","_REPLYID":%2})")
                      .arg(number)
                      .arg(ids.at(number))
                      .toUtf8());
    };
    auto sendNumbered = [&](int number, QVariantMap& reply) {
        QVariantMap request = requestNamed(QStringLiteral("PING"));
        request.insert(QStringLiteral("_DATA"), number);
        return host.client().send(QStringLiteral("A:u"), request, reply);
    };
    {
        // A first exchange shows the client that this server marks its answers.
        QVariantMap reply;
        bool ok = false;
        std::thread sender([&] { ok = sendNumbered(0, reply); });
        ids[0] = raw.readMessage().value(QStringLiteral("_SENDID")).toLongLong();
        answer(0);
        sender.join();
        ASSERT_TRUE(ok);
    }
    for (int number = 1; number <= c.timedOut; ++number) {
        QVariantMap reply;
        bool ok = true;
        std::thread sender([&] { ok = sendNumbered(number, reply); });
        const QVariantMap written = raw.readMessage();
        ids[number] = written.value(QStringLiteral("_SENDID")).toLongLong();
        sender.join();
        EXPECT_FALSE(ok) << "send " << number;
    }
    const int last = c.timedOut + 1;
    QVariantMap reply;
    bool ok = false;
    host.client().setSendTimeout(10000);
    std::thread sender([&] { ok = sendNumbered(last, reply); });
    ids[last] = raw.readMessage().value(QStringLiteral("_SENDID")).toLongLong();
    for (int number : c.answersBefore) answer(number);
    answer(last);
    sender.join();
    for (int number : c.answersAfter) answer(number);
    EXPECT_TRUE(ok);
    EXPECT_EQ(reply.value(QStringLiteral("Echo")).toString(), QString::number(last));
    EXPECT_FALSE(reply.contains(QStringLiteral("_REPLYID")));
    // Late answers never reach the handler, and the connection stays usable.
    host.client().setSendTimeout(10000);
    QVariantMap next;
    std::thread again([&] { ok = sendNumbered(last + 1, next); });
    ids[last + 1] = raw.readMessage().value(QStringLiteral("_SENDID")).toLongLong();
    answer(last + 1);
    again.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(next.value(QStringLiteral("Echo")).toString(), QString::number(last + 1));
    EXPECT_TRUE(host.handler().messages().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LateAnswers,
    ::testing::Values(LateCase{"late_answer_before_the_next", 1, {1}, {}},
                      LateCase{"late_answer_after_the_next", 1, {}, {1}},
                      LateCase{"two_late_answers_in_reverse_order", 2, {2, 1}, {}},
                      LateCase{"two_late_answers_on_both_sides", 2, {2}, {1}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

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
