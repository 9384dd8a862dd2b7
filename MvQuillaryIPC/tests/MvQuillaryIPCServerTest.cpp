#include "IPCEndpoint.h"
#include "IPCMessageCodec.h"
#include "IPCTestSupport.h"
#include "MvQuillaryUtil.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <map>
#include <vector>
#include <thread>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("QuillaryTestServer");

// A peer that speaks the wire directly, for exact control over what is sent.
class RawPeer {
public:
    explicit RawPeer(const QString& name = kName) {
        socket.connectToServer(IPCEndpoint::path(name));
        connected = socket.waitForConnected(5000);
    }
    void write(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
        socket.waitForBytesWritten(5000);
    }
    void writeMessage(const QVariantMap& map, bool packed = false) {
        QString text;
        MvQuillaryUtil::QVariantToJson(map, text);
        QByteArray bytes;
        IPCMessageCodec::toWire(text, packed, bytes);
        write(bytes);
    }
    // Reads until count messages (plain JSON objects) have arrived.
    QList<QVariantMap> read(int count, int ms = 10000) {
        QList<QVariantMap> maps;
        QDeadlineTimer deadline(ms);
        while (maps.size() < count && !deadline.hasExpired()) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50)) continue;
            buffer += socket.readAll();
            for (const QString& object : MvQuillaryUtil::splitJsonArray(QString::fromUtf8(buffer))) {
                QVariantMap map;
                MvQuillaryUtil::JsonToQVariantMap(object, map);
                maps.append(map);
                buffer.remove(0, object.toUtf8().size() + buffer.indexOf('{'));
            }
        }
        return maps;
    }
    QLocalSocket socket;
    QByteArray buffer;
    bool connected = false;
};

class IPCServer : public ::testing::TestWithParam<bool> {};  // parameter: encrypt

TEST_P(IPCServer, RequestReachesHandlerWithPeerUidAndReplyComesBack) {
    ServerHost host(kName, GetParam());
    ClientHost client(kName, GetParam());
    ASSERT_TRUE(client.client().isConnected());
    QVariantMap forged = requestNamed(QStringLiteral("PING"));
    forged.insert(QStringLiteral("_PEERUID"), 4242);
    const QVariantMap reply = client.request(forged);
    EXPECT_EQ(reply, (QVariantMap{{QStringLiteral("Status"), QStringLiteral("SUCCESS")}, {QStringLiteral("Echo"), QStringLiteral("PING")}}));
    ASSERT_EQ(host.handler().messages().size(), 1);
    const QVariantMap seen = host.handler().messages().first();
    EXPECT_EQ(seen.value(QStringLiteral("_PEERUID")).toLongLong(), static_cast<qint64>(::getuid()));
    EXPECT_EQ(seen.value(QStringLiteral("_PROTOCOL")).toString(), QStringLiteral("MVQUILLARYSVC_1"));
    EXPECT_EQ(seen.value(QStringLiteral("_VERSION")).toString(), QStringLiteral("7.0.7.232"));
}

TEST_P(IPCServer, RegisteredClientsGetPostsAndBroadcastsStampedByTheServer) {
    ServerHost host(kName, GetParam(), QStringLiteral("SRV_1"), QStringLiteral("9.9"));
    ClientHost a(kName, GetParam());
    ClientHost b(kName, GetParam());
    a.request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("A"), QStringLiteral("u")));
    b.request(requestNamed(QStringLiteral("SUBSCRIBE"), QStringLiteral("B"), QStringLiteral("u")));
    EXPECT_EQ(host.server().peerUid(QStringLiteral("A:u")), static_cast<qint64>(::getuid()));
    EXPECT_EQ(host.server().peerUid(QStringLiteral("Z:u")), -1);

    host.server().post(QStringLiteral("Z:u"), {{QStringLiteral("_NOTIFICATION"), QStringLiteral("LOST")}});
    host.server().post(QStringLiteral("A:u"), {{QStringLiteral("_NOTIFICATION"), QStringLiteral("ONE")}});
    host.server().broadcast({{QStringLiteral("_NOTIFICATION"), QStringLiteral("ALL")}});
    ASSERT_TRUE(a.handler().waitForCount(2));
    ASSERT_TRUE(b.handler().waitForCount(1));
    const QVariantMap first = a.handler().messages().at(0);
    EXPECT_EQ(first.value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("ONE"));
    EXPECT_EQ(first.value(QStringLiteral("_PROTOCOL")).toString(), QStringLiteral("SRV_1"));
    EXPECT_EQ(first.value(QStringLiteral("_VERSION")).toString(), QStringLiteral("9.9"));
    EXPECT_EQ(a.handler().messages().at(1).value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("ALL"));
    EXPECT_EQ(b.handler().messages().at(0).value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("ALL"));
    a.request(requestNamed(QStringLiteral("PING")));  // everything posted before it has arrived
    EXPECT_EQ(a.handler().messages().size(), 2);
    EXPECT_EQ(b.handler().messages().size(), 1);
}

TEST_P(IPCServer, ServerSendGetsTheClientsAnswer) {
    ServerHost host(kName, GetParam());
    ClientHost client(kName, GetParam());
    client.handler().answer = [](const QVariantMap& m) {
        return QVariantMap{{QStringLiteral("_RESPONSE"), m.value(QStringLiteral("_CLIENTREQUEST")).toString() + "!"}};
    };
    client.request(requestNamed(QStringLiteral("REGISTER")));
    QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("PROXYAUTHENTICATIONREQUIRED")}};
    QVariantMap answer;
    ASSERT_TRUE(host.server().send(QStringLiteral("A:u"), question, answer));
    EXPECT_EQ(answer.value(QStringLiteral("_RESPONSE")).toString(), QStringLiteral("PROXYAUTHENTICATIONREQUIRED!"));
    EXPECT_EQ(question.value(QStringLiteral("_PROTOCOL")).toString(), QStringLiteral("MVQUILLARYSVC_1"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndPacked, IPCServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "packed" : "plain"; });

TEST(IPCServerRegistration, RegisterWithoutUserIdIsAnsweredButNotFiled) {
    ServerHost host(kName, false);
    ClientHost client(kName, false);
    const QVariantMap reply = client.request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("X"), QString()));
    EXPECT_EQ(reply.value(QStringLiteral("Echo")).toString(), QStringLiteral("REGISTER"));
    QVariantMap message{{QStringLiteral("_NOTIFICATION"), QStringLiteral("N")}}, response;
    EXPECT_FALSE(host.server().send(QStringLiteral("X:"), message, response));
    EXPECT_TRUE(response.isEmpty());
}

TEST(IPCServerRegistration, DisconnectSignalsEveryIdentifierStillFiledUnderTheSocket) {
    // Declared before the server, so they outlive the server's thread.
    QMutex mutex;
    QStringList gone;
    ServerHost host(kName, false);
    QObject::connect(&host.server(), &MvQuillaryIPCServer::clientDisconnected, &host.server(),
                     [&](const QString& id) { QMutexLocker lock(&mutex); gone.append(id); }, Qt::DirectConnection);
    auto goneList = [&] { QMutexLocker lock(&mutex); return gone; };
    auto first = std::make_unique<ClientHost>(kName, false);
    ClientHost second(kName, false);
    first->request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("A"), QStringLiteral("u")));
    first->request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("B"), QStringLiteral("u")));
    first->request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("C"), QStringLiteral("u")));
    second.request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("A"), QStringLiteral("u")));  // replaces
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return goneList().size() == 2; }));
    EXPECT_EQ(goneList(), (QStringList{QStringLiteral("B:u"), QStringLiteral("C:u")}));
    EXPECT_EQ(host.server().peerUid(QStringLiteral("A:u")), static_cast<qint64>(::getuid()));
}

TEST(IPCServerRegistration, ClientFilterKeepsAnIdentifierFromAPeerItRefuses) {
    ServerHost host(kName, false);
    host.server().setClientFilter([](const QString& clientId, qint64 peerUid) {
        return clientId.endsWith(QStringLiteral(":mine")) && peerUid == static_cast<qint64>(::getuid());
    });
    ClientHost client(kName, false);
    EXPECT_FALSE(client.request(requestNamed(QStringLiteral("SUBSCRIBE"), QStringLiteral("A"), QStringLiteral("theirs"))).isEmpty());
    EXPECT_FALSE(client.request(requestNamed(QStringLiteral("SUBSCRIBE"), QStringLiteral("A"), QStringLiteral("mine"))).isEmpty());
    EXPECT_EQ(host.server().peerUid(QStringLiteral("A:theirs")), -1);  // refused: not filed
    EXPECT_EQ(host.server().peerUid(QStringLiteral("A:mine")), static_cast<qint64>(::getuid()));
    EXPECT_EQ(host.handler().messages().size(), 2);  // both still reach the owner, which answers
}

TEST(IPCServerRegistration, HandedOnMessagesCarryThePeersRealPid) {
    ServerHost host(kName, false);
    ClientHost client(kName, false);
    QVariantMap forged = requestNamed(QStringLiteral("PING"));
    forged.insert(QStringLiteral("_PEERPID"), 1);
    EXPECT_FALSE(client.request(forged).isEmpty());
    ASSERT_TRUE(host.handler().waitForCount(1));
    EXPECT_EQ(host.handler().messages().at(0).value(QStringLiteral("_PEERPID")).toLongLong(),
              static_cast<qint64>(::getpid()));
}

TEST(IPCServerMessages, OnlyRequestsAndCommandsAreHandedOnAndAnswered) {
    ServerHost host(kName, false);
    RawPeer peer;
    ASSERT_TRUE(peer.connected);
    peer.write(R"({"_NOTIFICATION":"HELLO"}{"_COMMAND":"LIST","_PROTOCOL":"SDS-V1"}{"_REQUEST":"PING"})");
    const QList<QVariantMap> replies = peer.read(2);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies.at(1).value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
    ASSERT_EQ(host.handler().messages().size(), 2);
    EXPECT_EQ(host.handler().messages().at(0).value(QStringLiteral("_COMMAND")).toString(), QStringLiteral("LIST"));
}

TEST(IPCServerMessages, PostsMadeWhileARequestIsHandledFollowItsReply) {
    ServerHost host(kName, false);
    host.handler().answer = [&host](const QVariantMap& m) {
        if (m.value(QStringLiteral("_REQUEST")) == QStringLiteral("REGISTER"))
            host.server().post(QStringLiteral("A:u"), {{QStringLiteral("_NOTIFICATION"), QStringLiteral("WELCOME")}});
        return QVariantMap{{QStringLiteral("Status"), QStringLiteral("SUCCESS")}};
    };
    RawPeer peer;
    peer.writeMessage(requestNamed(QStringLiteral("REGISTER")));
    const QList<QVariantMap> got = peer.read(2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got.at(0).value(QStringLiteral("Status")).toString(), QStringLiteral("SUCCESS"));
    EXPECT_EQ(got.at(1).value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("WELCOME"));
}

// The handler's thread writes a reply itself; one too large for the socket
// to take at once is finished by the server's thread, and still arrives
// whole, before what its handling posted and before the next reply.
TEST(IPCServerMessages, ALargeReplyToASlowReaderArrivesWholeAndInOrder) {
    ServerHost host(kName, false);
    const QString big(3 * 1024 * 1024, QLatin1Char('y'));
    host.handler().answer = [&host, &big](const QVariantMap& m) {
        const QString name = m.value(QStringLiteral("_REQUEST")).toString();
        if (name == QStringLiteral("REGISTER"))
            host.server().post(QStringLiteral("A:u"), {{QStringLiteral("_NOTIFICATION"), QStringLiteral("AFTER")}});
        return QVariantMap{{QStringLiteral("Echo"), name}, {QStringLiteral("_DATA"), name == QStringLiteral("REGISTER") ? big : QString()}};
    };
    RawPeer peer;
    peer.writeMessage(requestNamed(QStringLiteral("REGISTER")));
    peer.writeMessage(requestNamed(QStringLiteral("PING")));
    ASSERT_TRUE(host.handler().waitForCount(1));
    QThread::msleep(300);  // the peer reads nothing meanwhile
    const QList<QVariantMap> got = peer.read(3, 30000);
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got.at(0).value(QStringLiteral("Echo")).toString(), QStringLiteral("REGISTER"));
    EXPECT_EQ(got.at(0).value(QStringLiteral("_DATA")).toString().size(), big.size());
    EXPECT_EQ(got.at(1).value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("AFTER"));
    EXPECT_EQ(got.at(2).value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
}

TEST(IPCServerSend, SilentClientTimesOutWhileOtherClientsAreServed) {
    ServerHost host(kName, false);
    ClientHost silent(kName, false, /*respond*/ false);
    ClientHost other(kName, false);
    silent.request(requestNamed(QStringLiteral("REGISTER"), QStringLiteral("S"), QStringLiteral("u")));
    host.server().setSendTimeout(4000);
    std::atomic<bool> sendDone{false};
    bool answered = true;
    std::thread owner([&] {
        QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("Q")}}, answer;
        answered = host.server().send(QStringLiteral("S:u"), question, answer);
        sendDone = true;
    });
    ASSERT_TRUE(silent.handler().waitForCount(1));
    const QVariantMap reply = other.request(requestNamed(QStringLiteral("PING")));
    const bool servedDuringSend = !sendDone.load();
    owner.join();
    EXPECT_EQ(reply.value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
    EXPECT_TRUE(servedDuringSend);
    EXPECT_FALSE(answered);
    QVariantMap question, answer;
    EXPECT_FALSE(host.server().send(QStringLiteral("NOBODY:u"), question, answer));
}

TEST(IPCServerSend, HandlerMayAskTheClientWhoseRequestItHandles) {
    ServerHost host(kName, true);
    host.handler().answer = [&host](const QVariantMap& m) {
        QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("CONFIRM")}}, answer;
        if (m.value(QStringLiteral("_REQUEST")) == QStringLiteral("ASKME"))
            host.server().send(QStringLiteral("A:u"), question, answer);
        return QVariantMap{{QStringLiteral("Answer"), answer.value(QStringLiteral("_RESPONSE"))}};
    };
    ClientHost client(kName, true);
    client.handler().answer = [](const QVariantMap&) { return QVariantMap{{QStringLiteral("_RESPONSE"), QStringLiteral("sure")}}; };
    client.request(requestNamed(QStringLiteral("REGISTER")));
    // The client's request waits for a reply that waits for the client's answer.
    EXPECT_EQ(client.request(requestNamed(QStringLiteral("ASKME"))).value(QStringLiteral("Answer")).toString(),
              QStringLiteral("sure"));
}

TEST(IPCServerSend, AnswerIsTakenEvenWhenTheClientsOwnRequestComesFirst) {
    ServerHost host(kName, false);
    RawPeer peer;
    peer.writeMessage(requestNamed(QStringLiteral("REGISTER")));
    ASSERT_EQ(peer.read(1).size(), 1);
    QVariantMap answer;
    bool answered = false;
    std::thread owner([&] {
        QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("Q")}};
        answered = host.server().send(QStringLiteral("A:u"), question, answer);
    });
    ASSERT_EQ(peer.read(1).value(0).value(QStringLiteral("_CLIENTREQUEST")).toString(), QStringLiteral("Q"));
    peer.write(R"({"_REQUEST":"PING","_PROTOCOL":"MVQUILLARYSVC_1","_VERSION":"1"}{"_RESPONSE":"yes"})");
    owner.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, (QVariantMap{{QStringLiteral("_RESPONSE"), QStringLiteral("yes")}}));
    EXPECT_EQ(peer.read(1).value(0).value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
}

}  // namespace

namespace {

// The server's sends to a client whose late answers come in various orders:
// each send gets the answer to its own request (answers carry its id).
struct ServerLateCase {
    const char* name;
    int timedOut;
    std::vector<int> answersBefore;  // late answers written before the last send's own
    std::vector<int> answersAfter;
};
void PrintTo(const ServerLateCase& c, std::ostream* os) { *os << c.name; }

class ServerLateAnswers : public ::testing::TestWithParam<ServerLateCase> {};

TEST_P(ServerLateAnswers, EverySendGetsTheAnswerToItsOwnRequest) {
    const ServerLateCase& c = GetParam();
    ServerHost host(kName, false);
    RawPeer peer;
    peer.writeMessage(requestNamed(QStringLiteral("REGISTER")));
    ASSERT_EQ(peer.read(1).size(), 1);
    std::map<int, qint64> ids;
    auto exchange = [&](int number, int timeoutMs, bool answerAtOnce, const std::vector<int>& before,
                        const std::vector<int>& after) {
        host.server().setSendTimeout(timeoutMs);
        QVariantMap answer;
        bool answered = false;
        std::thread owner([&] {
            QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("Q")}, {QStringLiteral("N"), number}};
            answered = host.server().send(QStringLiteral("A:u"), question, answer);
        });
        ids[number] = peer.read(1).value(0).value(QStringLiteral("_SENDID")).toLongLong();
        auto reply = [&](int n) {
            peer.write(QStringLiteral(R"({"_RESPONSE":%1,"_REPLYID":%2})").arg(n).arg(ids.at(n)).toUtf8());
        };
        for (int n : before) reply(n);
        if (answerAtOnce) reply(number);
        owner.join();
        for (int n : after) reply(n);
        return answered ? answer.value(QStringLiteral("_RESPONSE")).toInt() : -1;
    };
    EXPECT_EQ(exchange(0, 10000, true, {}, {}), 0);  // shows the peer marks its answers
    for (int number = 1; number <= c.timedOut; ++number) EXPECT_EQ(exchange(number, 300, false, {}, {}), -1);
    const int last = c.timedOut + 1;
    EXPECT_EQ(exchange(last, 10000, true, c.answersBefore, c.answersAfter), last);
    EXPECT_EQ(exchange(last + 1, 10000, true, {}, {}), last + 1);
    EXPECT_TRUE(host.handler().messages().size() == 1);  // the REGISTER only
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ServerLateAnswers,
    ::testing::Values(ServerLateCase{"late_answer_before_the_next", 1, {1}, {}},
                      ServerLateCase{"late_answer_after_the_next", 1, {}, {1}},
                      ServerLateCase{"two_late_answers_in_reverse_order", 2, {2, 1}, {}},
                      ServerLateCase{"two_late_answers_on_both_sides", 2, {2}, {1}}),
    [](const ::testing::TestParamInfo<ServerLateCase>& info) { return std::string(info.param.name); });

// A client of another implementation, whose answers carry no id, is
// disconnected when a send to it times out.
TEST(IPCServerSend, UnmarkedClientThatMissesTheTimeOutIsDisconnected) {
    ServerHost host(kName, false);
    RawPeer peer;
    peer.writeMessage(requestNamed(QStringLiteral("REGISTER")));
    ASSERT_EQ(peer.read(1).size(), 1);
    host.server().setSendTimeout(300);
    QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("Q")}}, answer;
    EXPECT_FALSE(host.server().send(QStringLiteral("A:u"), question, answer));
    EXPECT_TRUE(waitUntil([&] { return host.server().connections() == 0; }));
}

}  // namespace
