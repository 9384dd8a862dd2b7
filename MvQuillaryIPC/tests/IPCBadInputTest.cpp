// A server facing peers that misbehave: it logs, drops what it cannot use,
// sheds the peer when needed, and goes on serving everyone else.
#include "IPCEndpoint.h"
#include "Logging.h"
#include "IPCTestPeer.h"
#include "IPCLog.h"
#include "IPCTestSupport.h"
#include "MvQuillaryUtil.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QLocalSocket>

#include <memory>
#include <vector>

namespace {

const QString kName = QStringLiteral("QuillaryBadInput");

QStringList peerArgs(const QString& command) {
    return QStringList{command, QStringLiteral("--socket"), IPCEndpoint::path(kName)} + IPCTestPeer::cipherArgs();
}

// A well-behaved client is still served, and no connection is left over.
void expectStillServing(ServerHost& host) {
    EXPECT_TRUE(waitUntil([&] { return host.server().connections() == 0; }));
    ClientHost client(kName, false);
    EXPECT_EQ(client.request(requestNamed(QStringLiteral("PING"))).value(QStringLiteral("Echo")).toString(),
              QStringLiteral("PING"));
}

struct RawCase {
    const char* name;
    QString data;  // sent on the connection before a good request
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class UnusableInput : public ::testing::TestWithParam<RawCase> {};

TEST_P(UnusableInput, IsDroppedAndTheSameConnectionIsServedAfterwards) {
    ServerHost host(kName, false);
    const TestEnv::ProcessResult result = IPCTestPeer::run(
        peerArgs(QStringLiteral("raw")) +
        QStringList{QStringLiteral("--data"), GetParam().data, QStringLiteral("--json"), QStringLiteral(R"({"_REQUEST":"PING"})")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QVariantMap reply;
    MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(result.out.trimmed()), reply);
    EXPECT_EQ(reply.value(QStringLiteral("Echo")).toString(), QStringLiteral("PING"));
    EXPECT_EQ(host.handler().messages().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableInput,
    ::testing::Values(RawCase{"garbage_text", QStringLiteral("this is not json at all ")},
                      RawCase{"damaged_base64_frame", QStringLiteral("[[[[[q83v*&^%EjRWeJq83vEjRW]]]]]")},
                      RawCase{"frame_of_wrong_length", QStringLiteral("[[[[[QUJDREVG]]]]]")},
                      RawCase{"empty_frame", QStringLiteral("[[[[[]]]]]")},
                      RawCase{"broken_json_object", QStringLiteral(R"({"_REQUEST": PING})")},
                      RawCase{"json_array", QStringLiteral(R"([{"_REQUEST":"X"}])")}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

TEST(BadInputLog, FaultsAreLoggedAndSecretsAreNot) {
    Logging::instance().init(TestEnv::root() + QStringLiteral("/log"), TRACE);
    {
        ServerHost host(kName, false);  // verbose
        const QString secretTail = QString(250, QLatin1Char(' ')) + QStringLiteral("\"_PROXYPASSWORD\":\"late-secret\"");
        IPCTestPeer::run(peerArgs(QStringLiteral("raw")) +
                         QStringList{QStringLiteral("--data"), QStringLiteral("{\"broken\" {\"Password\":\"early-secret\"} ") + secretTail + QStringLiteral("}"),
                                     QStringLiteral("--json"),
                                     QStringLiteral(R"({"_REQUEST":"REGISTER","_APPID":"A","_USERID":"","_PROXYUSERNAME":"bob","_PROXYPASSWORD":"hunter2"})")});
    }
    const QString log = QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()));
    // Unparsed input is logged by its length and a masked excerpt only.
    EXPECT_TRUE(log.contains(QStringLiteral("characters, shaped {\"*\"{\"*\":\"*\"}\"*\":\"*\"}"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("MvQuillaryIPCManager::onReadyRead: _APPID and _USERID are missing")));
    EXPECT_TRUE(log.contains(QStringLiteral("MvQuillaryIPCServer::onReadyRead: {")));  // the verbose form
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(log.contains(QStringLiteral("late-secret")));
    EXPECT_FALSE(log.contains(QStringLiteral("early-secret")));
}

// However a credential is spelt or nested, no value of unparsed text is in
// its logging form: only its length and shape.
TEST(BadInputLog, UnparsedTextKeepsItsShapeAndNoValue) {
    struct Case {
        const char* text;
        const char* shape;
    };
    const Case cases[] = {
        {R"({"a":{"b":{"password":"s3cret-nested"}} x)", R"({"*":{"*":{"*":"*"}}*)"},
        {R"({"list":["s3cret-list",{"k":"s3cret-item"}] )", R"({"*":["*",{"*":"*"}])"},
        {R"({"pass\u0077ord":"s3cret-escaped" )", R"({"*":"*")"},
        {R"({"_PROXY\u0050ASSWORD":"s3cret-escaped2",)", R"({"*":"*",)"},
        {R"({'_PROXYPASSWORD':'s3cret-single'})", R"({"*":"*"})"},
        {R"({"_PROXYPASSWORD": s3cret-bare, "n": 12})", R"({"*":*,"*":*})"},
        {R"({"x":"unterminated s3cret-tail)", R"({"*":"*)"},
        {R"({"x":"esc \" s3cret-quote"})", R"({"*":"*"})"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString logged = IPCLog::unparsed(text);
        EXPECT_EQ(logged, QStringLiteral("%1 characters, shaped %2").arg(text.size()).arg(QString::fromUtf8(c.shape)))
            << c.text;
        EXPECT_FALSE(logged.contains(QStringLiteral("s3cret"))) << c.text;
    }
    // The excerpt has a fixed bound, whatever the text's length.
    const QString longText = QStringLiteral("{") + QStringLiteral("\"k\":1,").repeated(10000);
    EXPECT_LE(IPCLog::unparsed(longText).size(), 120);
}

TEST(OversizedInput, A64MiBMessageDropsThatConnectionOnly) {
    ServerHost host(kName, false);
    ClientHost bystander(kName, false);
    const TestEnv::ProcessResult result =
        IPCTestPeer::run(peerArgs(QStringLiteral("flood")) + QStringList{QStringLiteral("--bytes"), QString::number(64 << 20)});
    EXPECT_EQ(result.out.trimmed(), QByteArray("dropped")) << result.err.toStdString();
    EXPECT_TRUE(bystander.client().isConnected());
    EXPECT_EQ(bystander.request(requestNamed(QStringLiteral("PING"))).value(QStringLiteral("Echo")).toString(),
              QStringLiteral("PING"));
    EXPECT_TRUE(host.handler().messages().size() == 1);
}

TEST(SilentPeers, IdleAndHalfSentConnectionsDoNotHoldUpOthers) {
    ServerHost host(kName, false);
    QLocalSocket idle;
    idle.connectToServer(IPCEndpoint::path(kName));
    ASSERT_TRUE(idle.waitForConnected(5000));
    QLocalSocket halfSent;
    halfSent.connectToServer(IPCEndpoint::path(kName));
    ASSERT_TRUE(halfSent.waitForConnected(5000));
    halfSent.write(R"({"_REQUEST":"PI)");
    halfSent.waitForBytesWritten(5000);
    ASSERT_TRUE(waitUntil([&] { return host.server().connections() == 2; }));
    {
        ClientHost client(kName, false);
        EXPECT_EQ(client.request(requestNamed(QStringLiteral("PING"))).value(QStringLiteral("Echo")).toString(),
                  QStringLiteral("PING"));
    }
    // A peer that leaves in the middle of a message: the part is discarded.
    const TestEnv::ProcessResult partial = IPCTestPeer::run(
        peerArgs(QStringLiteral("partial")) + QStringList{QStringLiteral("--json"), QStringLiteral(R"({"_REQUEST":"HALF"})")});
    EXPECT_EQ(partial.exitCode, 0) << partial.err.toStdString();
    halfSent.abort();
    idle.abort();
    expectStillServing(host);
    for (const QVariantMap& seen : host.handler().messages())
        EXPECT_EQ(seen.value(QStringLiteral("_REQUEST")).toString(), QStringLiteral("PING"));
}

TEST(ManyConnections, ThousandsOpenedAndClosedLeaveNothingBehind) {
    ServerHost host(kName, false);
    for (int i = 0; i < 3000; ++i) {
        QLocalSocket socket;
        socket.connectToServer(IPCEndpoint::path(kName));
        ASSERT_TRUE(socket.waitForConnected(5000)) << i;
        if (i % 3 == 1) socket.write(R"({"_REQUEST":"UNFINISHED)");
        if (i % 3 == 2) socket.write(R"({"_NOTIFICATION":"N"})");
        socket.flush();
        socket.abort();
    }
    expectStillServing(host);
}

// Connections are limited per account (IPCAccountTest); root's are never
// turned away, however many there are.
TEST(ManyConnections, HundredsAtOnceOfRootAreAllTaken) {
    ServerHost host(kName, false);
    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    for (int i = 0; i < 400; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(IPCEndpoint::path(kName));
        socket->waitForConnected(5000);
        sockets.push_back(std::move(socket));
    }
    EXPECT_TRUE(waitUntil([&] { return host.server().connections() == 400; }));
    sockets.clear();
    expectStillServing(host);
}

}  // namespace
