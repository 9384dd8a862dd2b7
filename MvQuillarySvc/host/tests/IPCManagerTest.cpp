/*
 * Drives a real IPCManager and QuillaryService over local sockets in the run folder and checks
 * server names, connection counts, disconnect signals, the reported version and which client
 * receives a post. The tests share the CommandLine and Logging singletons, so startWith sets both
 * before it builds the service. Clients are plain sockets of this thread, or a separate process
 * where another account may be needed. The servers run on their own threads, so their effects are
 * awaited by pumping the event loop instead of being read at once.
 */
#include "IPCManager.h"

#include "CommandLine.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// Runs the event loop until done() holds or 30 s have passed.
bool spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling an event.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Delivers signals queued for this thread, which a plain sleep would leave undelivered.
        // The call returns once nothing is pending, or after about 20 ms, and done() is tested
        // again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A client socket of the test's own thread, speaking plain JSON.
class PlainClient {
public:
    // Connects once the server listens (the servers start on their own threads).
    bool connect(const QString& name) {
        // Until the server has opened its socket an attempt fails and the next one starts. One
        // attempt may take up to 1 s, so the last can run slightly past the 30 s limit.
        return spinUntil([&] {
            m_socket.connectToServer(KnownFolders::runFolder() + "/" + name);
            return m_socket.waitForConnected(1000);
        });
    }
    // Writes message and waits for the reply's first bytes.
    bool request(const QVariantMap& message) {
        QString text;
        MvQuillaryUtil::QVariantToJson(message, text);
        m_socket.write(text.toUtf8());
        // True means that some reply arrived, not that the request succeeded. The bytes stay
        // unread, so a second request on the same client would return at once because of the first
        // reply.
        return spinUntil([this] { return m_socket.bytesAvailable() > 0; });
    }
    void close() { m_socket.disconnectFromServer(); }

private:
    QLocalSocket m_socket;
};

// The application and user identifiers come back joined by a colon as the client id: INSTALLER and
// CORP-jdoe are later expected as "INSTALLER:CORP-jdoe".
QVariantMap registration(const QString& appId, const QString& userId) {
    return {{"_REQUEST", "REGISTER"}, {"_APPID", appId}, {"_USERID", userId}, {"_PROTOCOL", "MVQUILLARYSVC_1"}};
}

// The order of the members matters: the manager is declared last and so destroyed first, while the
// service it was given still exists.
struct Started {
    std::unique_ptr<QuillaryService> service;
    std::unique_ptr<IPCManager> manager;
};

// The command line must be set before the service is constructed, because the constructor takes
// the run mode from the `deployment` switch. The first entry of commandLine is the program name.
Started startWith(const QStringList& commandLine, bool encrypt = true) {
    Logging::instance().init(TestEnv::root() + "/log", TRACE);
    CommandLine::instance()->setCommandline(commandLine);
    Started s;
    s.service = std::make_unique<QuillaryService>();
    s.manager = std::make_unique<IPCManager>(s.service.get());
    s.manager->start(encrypt, false);
    return s;
}

// The probe is a real connection that closes on return, so a test that counts connections must not
// use this on the server it counts.
bool listening(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(KnownFolders::runFolder() + "/" + name);
    return probe.waitForConnected(1000);
}

// One command line and its expected names: extra follows the program name, and suffix is what the
// last three server names end in.
struct NameCase {
    const char* name;
    QStringList extra;
    const char* suffix;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class IPCManagerNameTest : public ::testing::TestWithParam<NameCase> {};

}  // namespace

TEST_P(IPCManagerNameTest, ServerNamesFollowTheMode) {
    QStringList commandLine{"MvQuillarySvc"};
    commandLine << GetParam().extra;
    Started s = startWith(commandLine);
    const QString suffix = QString::fromLatin1(GetParam().suffix);
    // The first name takes no suffix in either mode. With `-deployment` and `-pid 4711` the second
    // is MvQuillaryRequestServer_4711; with the pid alone it stays MvQuillaryRequestServer.
    const QStringList expected{"QuillaryServiceRequestManager", "MvQuillaryRequestServer" + suffix,
                               "MvQuillaryEventServer" + suffix, "MvQuillaryProxyEventServer" + suffix};
    EXPECT_EQ(s.manager->serverNames(), expected);
    EXPECT_EQ(s.manager->protocol(), "MVQUILLARYSVC_1");
    for (const QString& name : expected) EXPECT_TRUE(spinUntil([&] { return listening(name); })) << name.toStdString();
}

// A pid counts only together with a deployment. There an absent or empty pid still leaves the
// underscore, which keeps the names apart from those of service mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, IPCManagerNameTest,
    ::testing::Values(NameCase{"service", {}, ""}, NameCase{"serviceIgnoresPid", {"-pid", "4711"}, ""},
                      NameCase{"deploymentWithPid", {"-deployment", "/img/setup.ini", "-pid", "4711"}, "_4711"},
                      NameCase{"deploymentWithoutPid", {"-deployment", "/img/setup.ini"}, "_"},
                      NameCase{"deploymentWithEmptyPid", {"-deployment", "/img/setup.ini", "-pid", ""}, "_"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(IPCManagerTest, CloseBeforeStartDoesNothingAndCloseEndsTheServers) {
    CommandLine::instance()->setCommandline({"MvQuillarySvc"});
    QuillaryService service;
    {
        IPCManager idle(&service);
        idle.close();
        EXPECT_TRUE(idle.serverNames().isEmpty());
        EXPECT_EQ(idle.connections(), 0);
    }
    Started s = startWith({"MvQuillarySvc"});
    // The server must be seen listening first; otherwise the check after close() could pass merely
    // because the socket had not been opened yet.
    ASSERT_TRUE(spinUntil([] { return listening("MvQuillaryRequestServer"); }));
    s.manager->close();
    EXPECT_TRUE(spinUntil([] { return !listening("MvQuillaryRequestServer"); }));
    s.manager.reset();  // closing again on destruction is harmless
    const QString log = QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()));
    EXPECT_TRUE(log.contains("MvQuillaryIPCServer::closing MvQuillaryEventServer"));
}

TEST(IPCManagerTest, ConnectionsCountsRequestServerSocketsOnly) {
    Started s = startWith({"MvQuillarySvc"});
    PlainClient a, b, other;
    ASSERT_TRUE(a.connect("MvQuillaryRequestServer"));
    ASSERT_TRUE(b.connect("MvQuillaryRequestServer"));
    ASSERT_TRUE(other.connect("MvQuillaryEventServer"));
    // The event server's socket is already connected at this point, yet the count has to settle at
    // 2, and at 1 once a has left.
    EXPECT_TRUE(spinUntil([&] { return s.manager->connections() == 2; }));
    a.close();
    EXPECT_TRUE(spinUntil([&] { return s.manager->connections() == 1; }));
}

TEST(IPCManagerTest, RegisteredClientLeavingIsSignalledAndEndsADeployment) {
    Started s = startWith({"MvQuillarySvc", "-deployment", TestEnv::root() + "/img/setup.ini", "-pid", "77"});
    QStringList gone;
    int bare = 0, quits = 0;
    QObject::connect(s.manager.get(), QOverload<const QString&>::of(&IPCManager::clientDisconnected),
                     [&](const QString& id) { gone << id; });
    // The overload without arguments is emitted besides the one carrying the client id, so both
    // are recorded separately.
    QObject::connect(s.manager.get(), QOverload<>::of(&IPCManager::clientDisconnected), [&] { ++bare; });
    QObject::connect(s.service.get(), &QuillaryService::quit, [&] { ++quits; });

    PlainClient silent;  // connects and leaves without registering: no signal
    ASSERT_TRUE(silent.connect("MvQuillaryRequestServer_77"));
    EXPECT_TRUE(spinUntil([&] { return s.manager->connections() == 1; }));
    silent.close();
    // The silent client's departure is handled before the next client connects, so a signal
    // wrongly sent for it would show up in the exact counts at the end.
    EXPECT_TRUE(spinUntil([&] { return s.manager->connections() == 0; }));

    PlainClient client;
    ASSERT_TRUE(client.connect("MvQuillaryRequestServer_77"));
    // Waiting for the reply makes sure that the registration was handled before the socket closes.
    ASSERT_TRUE(client.request(registration("INSTALLER", "CORP-jdoe")));
    client.close();
    ASSERT_TRUE(spinUntil([&] { return quits > 0; }));
    EXPECT_EQ(gone, QStringList{"INSTALLER:CORP-jdoe"});
    EXPECT_EQ(bare, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()))
                    .contains("IPCManager::onRequestClientDisconnected: client (INSTALLER:CORP-jdoe) disconnect."));
}

TEST(IPCManagerTest, RegisteredClientLeavingInServiceModeDoesNotQuit) {
    Started s = startWith({"MvQuillarySvc"});
    QStringList gone;
    int quits = 0;
    QObject::connect(s.manager.get(), QOverload<const QString&>::of(&IPCManager::clientDisconnected),
                     [&](const QString& id) { gone << id; });
    QObject::connect(s.service.get(), &QuillaryService::quit, [&] { ++quits; });
    PlainClient client;
    ASSERT_TRUE(client.connect("MvQuillaryRequestServer"));
    ASSERT_TRUE(client.request(registration("INSTALLER", "CORP-jdoe")));
    client.close();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }));
    // One more round of events gives a quit that was queued behind the disconnect signal the
    // chance to be counted before zero is expected.
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
}

TEST(IPCManagerTest, VersionComesFromUpdateIniBesideTheProgram) {
    const QString folder = TestEnv::root() + "/app";
    QDir().mkpath(folder);
    // The program runs from a copy in a folder of its own, so the update.ini beside it is under
    // the test's control: absent in the first run, which prints an empty version, and present in
    // the second.
    const QString program = folder + "/host_ipcmanager";
    ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/host_ipcmanager", program));
    TestEnv::ProcessResult bare = TestEnv::run(program, {});
    ASSERT_TRUE(bare.finished);
    EXPECT_TRUE(bare.out.contains("version=\n")) << bare.out.toStdString();
    ASSERT_TRUE(TestEnv::writeFile(folder + "/update.ini", "[Update]\nversion=7.1.2.3\n"));
    TestEnv::ProcessResult r = TestEnv::run(program, {"-deployment", "/img/setup.ini", "-pid", "5"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out),
              "protocol=MVQUILLARYSVC_1\nversion=7.1.2.3\nserver=QuillaryServiceRequestManager\n"
              "server=MvQuillaryRequestServer_5\nserver=MvQuillaryEventServer_5\nserver=MvQuillaryProxyEventServer_5\n");
}

TEST(IPCManagerTest, PostsReachOnlyConnectionsOfTheClientsOwnAccount) {
    Started s = startWith({"MvQuillarySvc"}, false);  // plain, for the plain client
    ASSERT_TRUE(spinUntil([] { return listening("MvQuillaryEventServer"); }));
    // The client runs as another account when we are root, else as ours.
    const bool root = geteuid() == 0;
    // In both cases own is the account the client process really runs under and victim is a
    // different user id, which the client only claims.
    const QString own = root ? PeerIdentity::userIdOfUid(65534) : PeerIdentity::userIdOfUid(geteuid());
    const QString victim = root ? PeerIdentity::userIdOfUid(0) : QStringLiteral("CORP-someoneelse");
    const QString shared = TestEnv::root() + "/shared";
    QDir().mkpath(shared);
    // Mode 0711 lets the other account pass through the directories without listing them, and 0777
    // on the shared folder lets it create the ready file.
    for (const QString& path : {QFileInfo(TestEnv::root()).absolutePath(), TestEnv::root()})
        ::chmod(path.toLocal8Bit().constData(), 0711);
    ::chmod(shared.toLocal8Bit().constData(), 0777);
    const QString ready = shared + "/subscribed";

    auto subscribe = [](const QString& userId) {
        return QVariantMap{{"send", QVariantMap{{"_REQUEST", "SUBSCRIBE"}, {"_APPID", "SKERROW"}, {"_USERID", userId},
                                                 {"_PROTOCOL", "MVQUILLARYSVC_1"}}}};
    };
    // The client claims the victim's id first, then its own, creates the ready file, and reads a
    // single message.
    const QVariantList steps{subscribe(victim), subscribe(own), QVariantMap{{"ready", ready}}, QVariantMap{{"read", true}}};
    QString input;
    MvQuillaryUtil::QVariantToJson(steps, input);
    QStringList args{TestEnv::sourceDir() + "/tests/service/service_client.py",
                     KnownFolders::runFolder() + "/MvQuillaryEventServer", "--timeout", "30"};
    if (root) args << "--uid" << "65534";
    QProcess client;
    client.start(QStandardPaths::findExecutable("python3"), args);
    ASSERT_TRUE(client.waitForStarted(10000));
    client.write(input.toUtf8());
    client.closeWriteChannel();
    // Also stops when the client exits early, so the assertion below can report its error output
    // without waiting out the 30 s.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(ready) || client.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(QFileInfo::exists(ready)) << client.readAllStandardError().toStdString();

    // The victim's message is posted first: if it reached this client, the single read would
    // return it instead of OWN.
    s.manager->post("SKERROW:" + victim, {{"_NOTIFICATION", "TOKENVALIDATIONERROR"}, {"CurrentToken", "victims-token"}});
    s.manager->post("SKERROW:" + own, {{"_NOTIFICATION", "OWN"}});
    ASSERT_TRUE(spinUntil([&] { return client.state() == QProcess::NotRunning; }));
    QVariant output;
    ASSERT_TRUE(MvQuillaryUtil::JsonToQVariant(QString::fromUtf8(client.readAllStandardOutput()), output));
    const QVariantList received = output.toList();
    // Two replies to the subscriptions and the one message read; the ready step adds no entry.
    ASSERT_EQ(received.size(), 3);
    // The one message read is the client's own: the other user's was never written.
    EXPECT_EQ(received.at(2).toMap().value("_NOTIFICATION").toString().toStdString(), "OWN");
    EXPECT_TRUE(QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()))
                    .contains("SKERROW:" + victim + " may not be filed for uid"));
    QVariantMap response;
    // The refused subscription left no connection filed under the victim's id, so send has nobody
    // to ask and returns false.
    EXPECT_FALSE(s.manager->send("SKERROW:" + victim, {{"_NOTIFICATION", "X"}}, response));
}
