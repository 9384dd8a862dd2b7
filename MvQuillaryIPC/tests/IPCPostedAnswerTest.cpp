// Answers to posted messages: a peer may answer a notification it was only
// posted; such an answer must never be taken for the reply to a send that
// waits on the same connection.
#include "IPCEndpoint.h"
#include "IPCTestSupport.h"
#include "MvQuillaryUtil.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include <thread>

namespace {

const QString kName = QStringLiteral("QuillaryPostedAnswerServer");

QVariantMap notification(const QString& name) { return {{QStringLiteral("_NOTIFICATION"), name}}; }

// A client's handler that answers every notification, slowly, and every
// question of the server at once.
QVariantMap answerEverything(const QVariantMap& m) {
    if (m.contains(QStringLiteral("_NOTIFICATION"))) {
        QThread::msleep(300);  // the server's next send is written meanwhile
        return {{QStringLiteral("_RESPONSE"), QStringLiteral("to ") + m.value(QStringLiteral("_NOTIFICATION")).toString()}};
    }
    return {{QStringLiteral("_RESPONSE"), QStringLiteral("own ") + m.value(QStringLiteral("_CLIENTREQUEST")).toString()}};
}

class IPCPostedAnswer : public ::testing::TestWithParam<bool> {};  // parameter: encrypt

TEST_P(IPCPostedAnswer, LateAnswerToAPostIsNotTakenForTheNextSendsReply) {
    ServerHost host(kName, GetParam());
    ClientHost client(kName, GetParam());
    client.handler().answer = answerEverything;
    client.request(requestNamed(QStringLiteral("REGISTER")));

    // A post, then a send while the client is still answering the post; then
    // a broadcast and another send the same way.
    for (const QString& round : {QStringLiteral("ONE"), QStringLiteral("TWO")}) {
        if (round == QLatin1String("ONE"))
            host.server().post(QStringLiteral("A:u"), notification(QStringLiteral("POSTED")));
        else
            host.server().broadcast(notification(QStringLiteral("BROADCAST")));
        QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), round}}, answer;
        ASSERT_TRUE(host.server().send(QStringLiteral("A:u"), question, answer));
        EXPECT_EQ(answer.value(QStringLiteral("_RESPONSE")).toString(), QStringLiteral("own ") + round);
        EXPECT_EQ(answer.size(), 1);
    }
    // The client's handler saw each message once, without the library's keys.
    const QList<QVariantMap> seen = client.handler().messages();
    ASSERT_EQ(seen.size(), 4);
    for (const QVariantMap& m : seen) {
        EXPECT_FALSE(m.contains(QStringLiteral("_SENDID")));
        EXPECT_FALSE(m.contains(QStringLiteral("_REPLYID")));
    }
    // The answers to the posts reached no handler of the server.
    EXPECT_EQ(client.request(requestNamed(QStringLiteral("PING"))).value(QStringLiteral("Echo")).toString(),
              QStringLiteral("PING"));
    ASSERT_EQ(host.handler().messages().size(), 2);
    EXPECT_EQ(host.handler().messages().at(1).value(QStringLiteral("_REQUEST")).toString(), QStringLiteral("PING"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndPacked, IPCPostedAnswer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "packed" : "plain"; });

// A peer speaking the wire itself: posts and broadcasts carry an id of their
// own, and an answer carrying it is dropped, whenever it comes.
TEST(IPCPostedAnswerWire, PostsCarryTheirOwnIdAndAnswersToThemAreDropped) {
    ServerHost host(kName, false);
    QLocalSocket peer;
    peer.connectToServer(IPCEndpoint::path(kName));
    ASSERT_TRUE(peer.waitForConnected(5000));
    QByteArray buffer;
    auto readOne = [&] {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const QStringList objects = MvQuillaryUtil::splitJsonArray(QString::fromUtf8(buffer));
            if (!objects.isEmpty()) {
                buffer.remove(0, buffer.indexOf(objects.first().toUtf8()) + objects.first().toUtf8().size());
                QVariantMap map;
                MvQuillaryUtil::JsonToQVariantMap(objects.first(), map);
                return map;
            }
            if (peer.waitForReadyRead(50)) buffer += peer.readAll();
        }
        return QVariantMap();
    };
    auto write = [&](const QString& text) {
        peer.write(text.toUtf8());
        peer.flush();
        peer.waitForBytesWritten(5000);
    };
    write(QStringLiteral(R"({"_REQUEST":"REGISTER","_APPID":"A","_USERID":"u"})"));
    ASSERT_EQ(readOne().value(QStringLiteral("Echo")).toString(), QStringLiteral("REGISTER"));

    host.server().post(QStringLiteral("A:u"), notification(QStringLiteral("POSTED")));
    host.server().broadcast(notification(QStringLiteral("BROADCAST")));
    const QVariantMap posted = readOne();
    const QVariantMap broadcast = readOne();
    ASSERT_EQ(posted.value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("POSTED"));
    ASSERT_EQ(broadcast.value(QStringLiteral("_NOTIFICATION")).toString(), QStringLiteral("BROADCAST"));
    ASSERT_TRUE(posted.contains(QStringLiteral("_SENDID")));
    ASSERT_TRUE(broadcast.contains(QStringLiteral("_SENDID")));
    const qint64 postId = posted.value(QStringLiteral("_SENDID")).toLongLong();
    const qint64 broadcastId = broadcast.value(QStringLiteral("_SENDID")).toLongLong();
    EXPECT_NE(postId, broadcastId);

    QVariantMap answer;
    bool answered = false;
    std::thread owner([&] {
        QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("Q")}};
        answered = host.server().send(QStringLiteral("A:u"), question, answer);
    });
    const QVariantMap question = readOne();
    const qint64 sendId = question.value(QStringLiteral("_SENDID")).toLongLong();
    EXPECT_NE(sendId, postId);
    // The answers to both posts come first, then the send's own.
    write(QStringLiteral(R"({"_RESPONSE":"to post","_REPLYID":%1})").arg(postId));
    write(QStringLiteral(R"({"_RESPONSE":"to broadcast","_REPLYID":%1})").arg(broadcastId));
    write(QStringLiteral(R"({"_RESPONSE":"own","_REPLYID":%1})").arg(sendId));
    owner.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer.value(QStringLiteral("_RESPONSE")).toString(), QStringLiteral("own"));
    EXPECT_EQ(host.handler().messages().size(), 1);  // the REGISTER only
}

}  // namespace
