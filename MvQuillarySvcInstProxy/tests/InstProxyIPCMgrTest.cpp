// The install proxy's client of the request server against a server of the
// service's name run by the test, which answers a request only once the next
// one has come: the late answer must never be handed to the next request.
#include "InstProxyIPCMgr.h"

#include "IPCEndpoint.h"
#include "IPCMessageCodec.h"
#include "IPCStreamReader.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QByteArray packed(const QVariantMap& map) {
    QString json;
    MvQuillaryUtil::QVariantToJson(map, json);
    QByteArray bytes;
    IPCMessageCodec::toWire(json, true, bytes);
    return bytes;
}

// Serves one connection: request 0 gets no answer within the client's
// time-out; its answer is written on its own either lateMs after it came
// (lateMs > 0) or, when request 1 comes, just before the answer to request 1.
// Later requests are answered at once. Answers hold the request's
// `_REQUEST` and its number "N", and, when marking, the request's `_SENDID`
// as `_REPLYID`.
class LateServer {
public:
    LateServer(bool marking, int lateMs) : m_marking(marking), m_lateMs(lateMs) {
        IPCEndpoint::prepareForListen(InstProxyIPCMgr::kServerName);
        m_thread = std::thread([this] { serve(); });
        while (!m_listening) QThread::msleep(5);
    }
    ~LateServer() {
        m_stop = true;
        m_thread.join();
    }

private:
    QByteArray answerTo(const QVariantMap& request) const {
        QVariantMap answer{{"_REQUEST", request.value("_REQUEST")}, {"N", request.value("N")}, {"Status", "SUCCESS"}};
        if (m_marking) answer.insert("_REPLYID", request.value("_SENDID"));
        return packed(answer);
    }
    // Writes bytes on their own, so they are read before anything after them is there.
    static void writeAlone(QLocalSocket& socket, const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
        socket.waitForBytesWritten(1000);
        QThread::msleep(150);
    }
    void serve() {
        QLocalServer server;
        IPCEndpoint::listen(server, InstProxyIPCMgr::kServerName);
        m_listening = true;
        while (!m_stop && !server.waitForNewConnection(50)) {}
        if (m_stop) return;
        QLocalSocket* socket = server.nextPendingConnection();
        IPCStreamReader reader(1 << 20);
        QVariantMap first;
        bool firstAnswered = false;
        QDeadlineTimer lateAt;
        int received = 0;
        while (!m_stop && socket->state() == QLocalSocket::ConnectedState) {
            if (received > 0 && !firstAnswered && m_lateMs > 0 && lateAt.hasExpired()) {
                writeAlone(*socket, answerTo(first));
                firstAnswered = true;
            }
            if (!socket->waitForReadyRead(20)) continue;
            reader.append(socket->readAll());
            QByteArray unit;
            while (reader.next(unit)) {
                QString text;
                QVariantMap request;
                IPCMessageCodec::fromWire(unit, text);
                MvQuillaryUtil::JsonToQVariantMap(text, request);
                if (received++ == 0) {
                    first = request;
                    lateAt = QDeadlineTimer(m_lateMs);
                    continue;
                }
                if (!firstAnswered) {
                    writeAlone(*socket, answerTo(first));
                    firstAnswered = true;
                }
                socket->write(answerTo(request));
                socket->flush();
            }
        }
        delete socket;
    }

    const bool m_marking;
    const int m_lateMs;
    std::thread m_thread;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_stop{false};
};

QVariantMap request(int n) { return {{"_REQUEST", "INSTALLNEXT"}, {"_PROTOCOL", "MVQUILLARYSVC_1"}, {"N", n}}; }

bool connect(InstProxyIPCMgr& mgr) {
    bool connected = false;
    QObject::connect(&mgr, &InstProxyIPCMgr::serviceConnected, [&connected] { connected = true; });
    mgr.connectToRequestServer();
    for (int i = 0; i < 200 && !connected; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return connected;
}

struct LateCase {
    const char* name;
    bool marking;      // the server's answers carry the request's id
    int lateMs;        // past the time-out of 600 ms; 0: the late answer comes with the next request's
    bool nextAnswered; // the next request gets its own answer
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class InstProxyIPCMgrTest : public ::testing::TestWithParam<LateCase> {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        TestEnv::writeFile(SuiteConfig::filePath(), "[Ipc]\nSendTimeoutMs=600\n");
    }
};

TEST_P(InstProxyIPCMgrTest, AnAnswerAfterItsTimeOutIsNeverHandedToTheNextRequest) {
    const LateCase& c = GetParam();
    LateServer server(c.marking, c.lateMs);
    InstProxyIPCMgr mgr;
    ASSERT_TRUE(connect(mgr));
    QVariantMap reply{{"stale", true}};
    QString why;
    EXPECT_FALSE(mgr.sendRequest(request(0), reply, &why));
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_EQ(why, QStringLiteral("the service did not answer in time"));
    // The program's event loop runs between requests.
    QDeadlineTimer pause(c.lateMs > 0 ? c.lateMs + 500 : 0);
    while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    const bool second = mgr.sendRequest(request(1), reply, &why);
    if (c.nextAnswered) {
        ASSERT_TRUE(second) << why.toStdString();
        EXPECT_EQ(reply.value("N").toInt(), 1);
        EXPECT_FALSE(reply.contains("_REPLYID"));
        ASSERT_TRUE(mgr.sendRequest(request(2), reply, &why)) << why.toStdString();
        EXPECT_EQ(reply.value("N").toInt(), 2);
    } else {
        // Unmarked answers cannot be told apart: the connection was closed.
        EXPECT_FALSE(second);
        EXPECT_TRUE(reply.isEmpty());
        EXPECT_FALSE(mgr.isConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, InstProxyIPCMgrTest,
    ::testing::Values(LateCase{"marked_late_answer_with_the_next", true, 0, true},
                      LateCase{"marked_late_answer_between_requests", true, 900, true},
                      LateCase{"unmarked_late_answer_with_the_next", false, 0, false},
                      LateCase{"unmarked_late_answer_between_requests", false, 900, true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
