// Real peers in other processes: the independent Python peer speaking the
// plain and packed wire format, and the helper program built on the library.
#include "IPCEndpoint.h"
#include "IPCTestPeer.h"
#include "IPCTestSupport.h"
#include "MvQuillaryUtil.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include <unistd.h>

namespace {

// The Python peer is given the socket path made from this name, the helper program the name
// itself.
const QString kName = QStringLiteral("QuillaryPeerServer");

// The parse result is not checked here; callers compare values of the map, and a line that is not
// JSON fails there.
QVariantMap parse(const QByteArray& line) {
    QVariantMap map;
    MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(line), map);
    return map;
}

// Trimmed first, so the final line break adds no empty entry. Empty output still gives a list of
// one empty line, so callers check the size before they index.
QList<QByteArray> lines(const QByteArray& out) { return out.trimmed().split('\n'); }

struct PythonCase {
    const char* name;
    // Passed on to the peer as they are; the test also reads --packed to set the server to the
    // same form.
    QStringList flags;  // --packed, --split, --together
};

void PrintTo(const PythonCase& c, std::ostream* os) { *os << c.name; }

class PythonPeer : public ::testing::TestWithParam<PythonCase> {};

TEST_P(PythonPeer, RequestsAreEachAnsweredInOrder) {
    const bool packed = GetParam().flags.contains(QStringLiteral("--packed"));
    ServerHost host(kName, packed);
    // The value of T has a closing brace inside a string and a letter of two UTF-8 bytes. In plain
    // form, a reader that counted braces without regard to strings would end the first message too
    // early.
    const QStringList args = QStringList{QStringLiteral("request"), QStringLiteral("--socket"), IPCEndpoint::path(kName),
                                         QStringLiteral("--json"), QStringLiteral(R"({"_REQUEST":"ONE","T":"ü}"})"),
                                         QStringLiteral("--json"), QStringLiteral(R"({"_REQUEST":"TWO"})")} +
                             GetParam().flags + IPCTestPeer::cipherArgs();
    const TestEnv::ProcessResult result = IPCTestPeer::run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> replies = lines(result.out);
    // Fatal, because the lines below index both replies.
    ASSERT_EQ(replies.size(), 2) << result.out.toStdString();
    EXPECT_EQ(parse(replies.at(0)).value(QStringLiteral("Echo")).toString(), QStringLiteral("ONE"));
    EXPECT_EQ(parse(replies.at(1)).value(QStringLiteral("Echo")).toString(), QStringLiteral("TWO"));
    ASSERT_EQ(host.handler().messages().size(), 2);
    EXPECT_EQ(host.handler().messages().at(0).value(QStringLiteral("T")).toString(), QStringLiteral("ü}"));
}

// Plain and packed, each sent in three ways: as usual, split across writes, and both requests in
// one write.
INSTANTIATE_TEST_SUITE_P(
    WireForms, PythonPeer,
    ::testing::Values(PythonCase{"plain", {}}, PythonCase{"packed", {QStringLiteral("--packed")}},
                      PythonCase{"plain_split_across_writes", {QStringLiteral("--split")}},
                      PythonCase{"packed_split_across_writes", {QStringLiteral("--packed"), QStringLiteral("--split")}},
                      PythonCase{"plain_both_in_one_write", {QStringLiteral("--together")}},
                      PythonCase{"packed_both_in_one_write", {QStringLiteral("--packed"), QStringLiteral("--together")}}),
    [](const ::testing::TestParamInfo<PythonCase>& info) { return std::string(info.param.name); });

// The request goes out without --packed although the server is set to pack, so the server must
// tell the form from the message itself. The cipher arguments are still needed, for the peer to
// read a packed reply.
TEST(PythonPeer, PlainRequestToAServerThatPacksGetsAPackedReply) {
    ServerHost host(kName, true);
    // The peer sends plain; it reads whatever form comes back.
    const TestEnv::ProcessResult result = IPCTestPeer::run(
        QStringList{QStringLiteral("request"), QStringLiteral("--socket"), IPCEndpoint::path(kName), QStringLiteral("--json"),
                    QStringLiteral(R"({"_REQUEST":"PING"})")} +
        IPCTestPeer::cipherArgs());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(parse(result.out.trimmed()).value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
}

class HelperProcess : public ::testing::TestWithParam<bool> {};  // parameter: encrypt

// The helper registers, which makes the handler queue a notification and a question for it; it
// reports each on a line of its own output and sends a last request. The checks then cover both
// ends: the helper's four lines, and the answer that came back to the server.
TEST_P(HelperProcess, ClientInAnotherProcessRegistersIsNotifiedAndAnswers) {
    ServerHost host(kName, GetParam());
    bool asked = false;
    QVariantMap answer;
    // Set before the helper is started, so that its first request already finds it.
    host.handler().answer = [&](const QVariantMap& m) {
        if (m.value(QStringLiteral("_REQUEST")) == QStringLiteral("REGISTER")) {
            // After the reply: a notification and a question for the new client.
            QTimer::singleShot(0, &host.handler(), [&] {
                host.server().post(QStringLiteral("HELPER:u"), {{QStringLiteral("_NOTIFICATION"), QStringLiteral("PING")}});
                // This runs after the handler call has returned, so it must not use m, which may
                // be gone by then.
                QVariantMap question{{QStringLiteral("_CLIENTREQUEST"), QStringLiteral("ASK")}};
                asked = host.server().send(QStringLiteral("HELPER:u"), question, answer);
            });
        }
        return QVariantMap{{QStringLiteral("Status"), QStringLiteral("SUCCESS")}, {QStringLiteral("Echo"), m.value(QStringLiteral("_REQUEST"))}};
    };
    const TestEnv::ProcessResult result = TestEnv::run(
        TestEnv::binDir() + QStringLiteral("/ipc_test_peer"),
        {QStringLiteral("client"), kName, GetParam() ? QStringLiteral("1") : QStringLiteral("0")}, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QList<QByteArray> out = lines(result.out);
    ASSERT_EQ(out.size(), 4) << result.out.toStdString();
    EXPECT_TRUE(out.at(0).startsWith("REGISTER {")) << out.at(0).toStdString();
    // Only the first and last lines have a fixed place; the notification and the question are
    // accepted in either order.
    EXPECT_TRUE(out.contains("NOTIFIED"));
    EXPECT_TRUE(out.contains("ASKED"));
    // Drops the four characters before the JSON of the last reply.
    EXPECT_EQ(parse(out.at(3).mid(4)).value(QStringLiteral("Echo")).toString(), QStringLiteral("BYE"));
    // Two messages are the registration and the final request. The results asked and answer are
    // written on the handler's thread, so they are read only after the empty call below has run
    // there.
    ASSERT_TRUE(host.handler().waitForCount(2));
    host.onHandlerThread([] {});  // the question's send has returned
    EXPECT_TRUE(asked);
    EXPECT_EQ(answer.value(QStringLiteral("_RESPONSE")).toString(), QStringLiteral("42"));
}

TEST_P(HelperProcess, ServerInAnotherProcessAnswersWithThePeersUid) {
    QProcess helper;
    helper.start(TestEnv::binDir() + QStringLiteral("/ipc_test_peer"),
                 {QStringLiteral("server"), kName, GetParam() ? QStringLiteral("1") : QStringLiteral("0")});
    ASSERT_TRUE(helper.waitForStarted(10000));
    // waitForReadyRead reports new data only, so canReadLine covers a line that had already
    // arrived. The client is made only after this wait, when the helper has a socket to connect
    // to.
    ASSERT_TRUE(waitUntil([&] { return helper.waitForReadyRead(50) || helper.canReadLine(); }, 30000));
    ASSERT_EQ(helper.readLine().trimmed(), QByteArray("LISTENING"));
    {
        // Lives in a block of its own, so the client is gone before the wait for the helper's end.
        ClientHost client(kName, GetParam());
        const QVariantMap reply = client.request(requestNamed(QStringLiteral("PING")));
        EXPECT_EQ(reply.value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
        // Both processes run as the same user, so the server must see this process's own uid. It
        // is compared as 64 bits because a uid can exceed the range of int.
        EXPECT_EQ(reply.value(QStringLiteral("PeerUid")).toLongLong(), static_cast<qint64>(::getuid()));
        // QUIT is answered like any other request before the helper ends, so its reply must still
        // arrive.
        EXPECT_EQ(client.request(requestNamed(QStringLiteral("QUIT"))).value(QStringLiteral("Echo")).toString(),
                  QStringLiteral("QUIT"));
    }
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
}

// The lambda names the cases, which would otherwise be listed by number.
INSTANTIATE_TEST_SUITE_P(PlainAndPacked, HelperProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "packed" : "plain"; });

}  // namespace
