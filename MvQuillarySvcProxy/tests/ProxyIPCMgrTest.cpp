#include "MvQuillarySvcProxyIPCMgr.h"

#include "IPCEndpoint.h"
#include "IPCMessageCodec.h"
#include "IPCStreamReader.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SuiteConfig.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

namespace {

QByteArray packed(const QVariantMap& map) {
    QString json;
    MvQuillaryUtil::QVariantToJson(map, json);
    QByteArray bytes;
    IPCMessageCodec::toWire(json, true, bytes);
    return bytes;
}

// A server of the service's name on a thread of its own, answering each
// message it receives (in order, counted from 0) through script, which
// writes whatever it likes to the socket. Serves one connection.
class ScriptedService {
public:
    using Script = std::function<void(int index, const QVariantMap& message, QLocalSocket& socket)>;
    explicit ScriptedService(Script script) : m_script(std::move(script)) {
        IPCEndpoint::prepareForListen(MvQuillarySvcProxyIPCMgr::kServerName);
        m_thread = std::thread([this] { serve(); });
        while (!m_listening) QThread::msleep(5);
    }
    ~ScriptedService() {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<int> received{0};
    std::atomic<bool> closeNow{false};

private:
    void serve() {
        QLocalServer server;
        IPCEndpoint::listen(server, MvQuillarySvcProxyIPCMgr::kServerName);
        m_listening = true;
        while (!m_stop && !server.waitForNewConnection(50)) {}
        if (m_stop) return;
        QLocalSocket* socket = server.nextPendingConnection();
        IPCStreamReader reader(1 << 20);
        while (!m_stop && !closeNow) {
            if (!socket->waitForReadyRead(50)) {
                if (socket->state() != QLocalSocket::ConnectedState) return;
                continue;
            }
            reader.append(socket->readAll());
            QByteArray unit;
            while (reader.next(unit)) {
                QString text;
                QVariantMap message;
                IPCMessageCodec::fromWire(unit, text);
                MvQuillaryUtil::JsonToQVariantMap(text, message);
                m_script(received++, message, *socket);
                socket->flush();
            }
        }
        QThread::msleep(100);
        socket->disconnectFromServer();
        socket->waitForDisconnected(1000);
    }

    Script m_script;
    std::thread m_thread;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_stop{false};
};

QVariantMap message(int n) {
    return {{"_MESSAGE", "COPYTOSHARE"}, {"Signal", "copyProgress"}, {"bytesCopied", n}};
}

class ProxyIPCMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        TestEnv::writeFile(SuiteConfig::filePath(), "[Ipc]\nSendTimeoutMs=600\n");
    }
    // Connects mgr and waits for serviceConnected.
    bool connect(MvQuillarySvcProxyIPCMgr& mgr) {
        bool connected = false;
        QObject::connect(&mgr, &MvQuillarySvcProxyIPCMgr::serviceConnected, [&connected] { connected = true; });
        mgr.connectToServer();
        for (int i = 0; i < 200 && !connected; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return connected;
    }
};

}  // namespace

TEST_F(ProxyIPCMgrTest, ALateAnswerIsNeverHandedToTheNextMessage) {
    ScriptedService service([](int index, const QVariantMap& m, QLocalSocket& socket) {
        QVariantMap answer = m;
        answer.insert("Status", "SUCCESS");
        if (index == 0) QThread::msleep(900);  // past the sender's time-out
        if (index == 1) answer.insert("Action", "Abort");
        socket.write(packed(answer));
    });
    MvQuillarySvcProxyIPCMgr mgr("4242", true);
    ASSERT_TRUE(connect(mgr));
    QVariantMap reply{{"stale", true}};
    EXPECT_FALSE(mgr.sendMessage(message(1), reply));
    EXPECT_TRUE(reply.isEmpty());
    // The first answer arrives while the second message waits: it is dropped.
    ASSERT_TRUE(mgr.sendMessage(message(2), reply));
    EXPECT_EQ(reply.value("bytesCopied").toInt(), 2);
    EXPECT_EQ(reply.value("Action").toString(), "Abort");
    ASSERT_TRUE(mgr.sendMessage(message(3), reply));
    EXPECT_EQ(reply.value("bytesCopied").toInt(), 3);
    EXPECT_FALSE(reply.contains("Action"));
}

TEST_F(ProxyIPCMgrTest, NotificationsAndAnswersInPiecesOrTogetherFindTheirMessage) {
    ScriptedService service([](int index, const QVariantMap& m, QLocalSocket& socket) {
        QVariantMap answer = m;
        answer.insert("Status", "SUCCESS");
        const QByteArray notification = packed({{"_NOTIFICATION", "SOMETHING"}});
        const QByteArray bytes = notification + packed(answer);
        if (index == 0) {
            socket.write(bytes.left(7));
            socket.flush();
            QThread::msleep(50);
            socket.write(bytes.mid(7));
        } else {
            socket.write(bytes);
        }
    });
    MvQuillarySvcProxyIPCMgr mgr("1", false);
    ASSERT_TRUE(connect(mgr));
    for (int n = 1; n <= 3; ++n) {
        QVariantMap reply;
        ASSERT_TRUE(mgr.sendMessage(message(n), reply)) << n;
        EXPECT_EQ(reply.value("bytesCopied").toInt(), n);
    }
    // An answer without `_MESSAGE` is an answer, but hands nothing back.
    EXPECT_TRUE(TestEnv::readFile(Logging::instance().getLoggingFilePath()).contains("onServerConnected"));
}

TEST_F(ProxyIPCMgrTest, AfterTheServiceWentAwayNothingOfTheOldConnectionComesBack) {
    ScriptedService* raw = nullptr;
    ScriptedService service([&raw](int, const QVariantMap& m, QLocalSocket& socket) {
        QVariantMap answer = m;
        answer.insert("Status", "SUCCESS");
        answer.insert("Action", "Abort");
        socket.write(packed(answer));
        raw->closeNow = true;
    });
    raw = &service;
    MvQuillarySvcProxyIPCMgr mgr("1", false);
    bool interrupted = false;
    QObject::connect(&mgr, &MvQuillarySvcProxyIPCMgr::serviceInterrupted, [&interrupted] { interrupted = true; });
    ASSERT_TRUE(connect(mgr));
    QVariantMap reply;
    ASSERT_TRUE(mgr.sendMessage(message(1), reply));
    EXPECT_EQ(reply.value("Action").toString(), "Abort");
    QThread::msleep(300);  // the service closes its end
    EXPECT_FALSE(mgr.sendMessage(message(2), reply));
    EXPECT_TRUE(reply.isEmpty());
    for (int i = 0; i < 50 && !interrupted; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(interrupted);

    MvQuillarySvcProxyIPCMgr never("1", false);
    EXPECT_FALSE(never.sendMessage(message(1), reply));
    EXPECT_TRUE(TestEnv::readFile(Logging::instance().getLoggingFilePath())
                    .contains("MvQuillarySvcProxyIPCMgr::sendMessage: _requestSocket is 0"));
}
