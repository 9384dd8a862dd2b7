#include "ProxyLauncher.h"

#include "IPCMessageHandler.h"
#include "LaunchAsUserSupport.h"
#include "LaunchedProcesses.h"
#include "Logging.h"
#include "MvQuillaryIPCServer.h"
#include "MvQuillarySvcUtil.h"
#include "PeerIdentity.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <memory>

using namespace LaunchAsUserSupport;

namespace {

const uint32_t kMinusOne = 255;  // -1 as an exit status: exit statuses are 8 bits wide

// The service's side of "MvQuillaryProxyEventServer": records each message
// and whether its sender was listed as a launched process when it arrived.
class ProxyEventRecorder : public IPCMessageHandler {
public:
    explicit ProxyEventRecorder(const LaunchedProcesses& launched) : m_launched(launched) {}
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override {
        pid_t pid = 0;
        const bool listed = PeerIdentity::pidOf(message, pid) ? m_launched.contains(pid) : m_launched.count() == 1;
        messages << message;
        senderListed << listed;
        result = {{QStringLiteral("Status"), QStringLiteral("SUCCESS")}};
    }
    QList<QVariantMap> messages;
    QList<bool> senderListed;

private:
    const LaunchedProcesses& m_launched;
};

class ProxyLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        openRoot();
        ASSERT_TRUE(trustDevCertificate(otherSignerCa()));
        writeSessions(launchUser());
        m_folder = sharedFolder("opt/quillary");
        m_proxy = m_folder + "/" + ProxyLauncher::kProxyProgramName;
        ASSERT_TRUE(copyProgram("fake_svcproxy", m_proxy));
        ASSERT_TRUE(signAsVendor(m_proxy));
        ASSERT_TRUE(copyProgram("fake_install_program", m_folder + "/" + ProxyLauncher::kInstallProgramName));
        m_proxyLog = sharedFolder("proxylog");
        startServer();
    }

    void TearDown() override {
        if (!m_server) return;
        m_server->close();
        m_serverThread->wait(30000);
    }

    void startServer() {
        m_recorder = std::make_unique<ProxyEventRecorder>(m_launched);
        m_server = std::make_unique<MvQuillaryIPCServer>("MvQuillaryProxyEventServer", "MVQUILLARYSVC_1", "1",
                                                         m_recorder.get(), true, false);
        m_serverThread = std::make_unique<QThread>();
        m_server->moveToThread(m_serverThread.get());
        QObject::connect(m_serverThread.get(), &QThread::started, m_server.get(), &MvQuillaryIPCServer::start);
        QObject::connect(m_server.get(), &MvQuillaryIPCServer::finished, m_serverThread.get(), &QThread::quit,
                         Qt::DirectConnection);
        m_serverThread->start();
        QDeadlineTimer deadline(30000);
        while (!m_server->isListening() && !deadline.hasExpired()) QThread::msleep(10);
        ASSERT_TRUE(m_server->isListening());
    }

    // A certificate authority of another company's signer, made once per test process.
    QString otherSignerCa() {
        const QString pki = TestEnv::root() + "/pki";
        QDir().mkpath(pki);
        if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      pki + "/ca.key", "-out", pki + "/ca.pem", "-days", "2", "-subj", "/CN=Other Root", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
            return QString();
        TestEnv::writeFile(pki + "/other.ext", "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n");
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 pki + "/other.key", "-out", pki + "/other.csr", "-subj", "/O=Other Software Corp/CN=Other Software Corp"});
        openssl({"x509", "-req", "-in", pki + "/other.csr", "-CA", pki + "/ca.pem", "-CAkey", pki + "/ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", pki + "/other.ext", "-out", pki + "/other.pem"});
        return pki + "/ca.pem";
    }

    ProxyLauncher::Common common(int level = 2) const {
        ProxyLauncher::Common c;
        c.servicePid = 4242;
        c.logFolder = m_proxyLog;
        c.logLevel = level;
        return c;
    }
    QString clientId() const { return "SKERROW:" + userKey(); }

    // Runs a launcher as the service's callers do: on a thread of its own,
    // run when the thread starts, the thread ended by finished.
    struct Outcome {
        uint32_t exitCode = 0;
        int finishedSignals = 0;
    };
    Outcome launch(const QString& program, const QStringList& arguments) {
        auto* launcher = new ProxyLauncher(program, clientId(), arguments, &m_launched);
        auto* thread = new QThread;
        launcher->moveToThread(thread);
        std::atomic<int> finishedSignals{0};
        QObject::connect(launcher, &ProxyLauncher::finished, launcher, [&finishedSignals] { ++finishedSignals; },
                         Qt::DirectConnection);
        QObject::connect(launcher, &ProxyLauncher::finished, thread, &QThread::quit);
        QObject::connect(thread, &QThread::started, launcher, &ProxyLauncher::run);
        QEventLoop loop;  // serves the proxy's events meanwhile
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(90000, &loop, &QEventLoop::quit);
        thread->start(QThread::InheritPriority);
        loop.exec();
        EXPECT_TRUE(thread->wait(30000));
        Outcome outcome;
        outcome.finishedSignals = finishedSignals.load();
        outcome.exitCode = launcher->exitCode();
        delete launcher;
        delete thread;
        return outcome;
    }

    static QByteArray serviceLog() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }
    QByteArray proxyLog() const { return TestEnv::readFile(m_proxyLog + "/" + ProxyLauncher::kProxyProgramName + ".log"); }

    LaunchedProcesses m_launched;
    std::unique_ptr<ProxyEventRecorder> m_recorder;
    std::unique_ptr<MvQuillaryIPCServer> m_server;
    std::unique_ptr<QThread> m_serverThread;
    QString m_folder;
    QString m_proxy;
    QString m_proxyLog;
};

}  // namespace

TEST_F(ProxyLauncherTest, LaunchClientEndsWithZeroAndTheProxyGetsEachItemAsItIs) {
    const Outcome outcome = launch(m_proxy, ProxyLauncher::argumentsForLaunchClient(clientId(), common()));
    EXPECT_EQ(outcome.exitCode, 0u) << serviceLog().constData();
    EXPECT_EQ(outcome.finishedSignals, 1);
    EXPECT_TRUE(proxyLog().contains("MvQuillarySvcProxy: started - 4242, " + m_proxyLog.toUtf8() + ", 2, launchClient, " +
                                    clientId().toUtf8()))
        << proxyLog().constData();
    EXPECT_TRUE(proxyLog().contains("MvQuillarySvcProxy: exited"));
    EXPECT_TRUE(serviceLog().contains("ProxyLauncher::run: " + m_proxy.toUtf8() + ", SKERROW:" + userKey().toUtf8()));
    EXPECT_TRUE(serviceLog().contains("ProxyLauncher::run: exitCode=0"));
    EXPECT_EQ(m_launched.count(), 0);
}

TEST_F(ProxyLauncherTest, InstallEndsWithTheInstallProgramsExitCode) {
    const QString install = m_folder + "/" + ProxyLauncher::kInstallProgramName;
    // 1603 ("fatal error during installation") cannot be an exit status here:
    // statuses are 8 bits wide, so a code below 256 stands for it.
    ASSERT_TRUE(TestEnv::writeFile(install + ".exitcode", "103"));
    const Outcome outcome = launch(m_proxy, ProxyLauncher::argumentsForInstall(clientId(), common()));
    EXPECT_EQ(outcome.exitCode, 103u) << serviceLog().constData() << proxyLog().constData();
    EXPECT_EQ(outcome.finishedSignals, 1);
    EXPECT_EQ(TestEnv::readFile(install + ".args"), clientId().toUtf8() + "\n");
    EXPECT_TRUE(serviceLog().contains("INFO") && serviceLog().contains("ProxyLauncher::run: exitCode=103"));
}

TEST_F(ProxyLauncherTest, CopyReportsToTheServiceWhileItsProcessIsListed) {
    const QString source = sharedFolder("local") + "/package.bin";
    QByteArray bytes(200 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(TestEnv::writeFile(source, bytes));
    const QString target = sharedFolder("unc/server/share") + "/package.bin";
    const QStringList args = ProxyLauncher::argumentsForCopy(clientId(), "0", source, target,
                                                             ProxyLauncher::CopyDirection::ToShare, true, common(0));
    const Outcome outcome = launch(m_proxy, args);
    EXPECT_EQ(outcome.exitCode, 0u) << serviceLog().constData() << proxyLog().constData();
    EXPECT_EQ(TestEnv::readFile(target), bytes);
    ASSERT_GE(m_recorder->messages.size(), 2);
    const QVariantMap last = m_recorder->messages.last();
    EXPECT_EQ(last.value("Signal").toString(), "copyFinished");
    const QVariantMap progress = m_recorder->messages.at(m_recorder->messages.size() - 2);
    EXPECT_EQ(progress.value("Signal").toString(), "copyProgress");
    EXPECT_EQ(progress.value("bytesCopied").toLongLong(), bytes.size());
    EXPECT_EQ(progress.value("bytesTotal").toLongLong(), bytes.size());
    for (int i = 0; i < m_recorder->messages.size(); ++i) {
        const QVariantMap& m = m_recorder->messages.at(i);
        EXPECT_EQ(m.value("Source").toString(), "MvQuillarySvcProxy");
        EXPECT_EQ(m.value("Target").toString(), "DownloadMgr");
        EXPECT_EQ(m.value("DownloadRequest").toString(), "0");
        EXPECT_TRUE(m_recorder->senderListed.at(i)) << i;
    }
    // Verbose logging: the level item is -1, read by the proxy as level 0.
    EXPECT_TRUE(proxyLog().contains(", -1, copy, ")) << proxyLog().constData();
    EXPECT_EQ(m_launched.count(), 0);
}

TEST_F(ProxyLauncherTest, CopyNeverReplacesAnExistingTarget) {
    const QString source = sharedFolder("local") + "/package.bin";
    ASSERT_TRUE(TestEnv::writeFile(source, "new"));
    const QString target = sharedFolder("local2") + "/package.bin";
    ASSERT_TRUE(TestEnv::writeFile(target, "old"));
    const Outcome outcome = launch(m_proxy, ProxyLauncher::argumentsForCopy(clientId(), "17", source, target,
                                                                            ProxyLauncher::CopyDirection::FromShare,
                                                                            false, common()));
    EXPECT_EQ(outcome.exitCode, 0u);
    ASSERT_EQ(m_recorder->messages.size(), 1);
    EXPECT_EQ(m_recorder->messages.at(0).value("Signal").toString(), "targetExists");
    EXPECT_EQ(m_recorder->messages.at(0).value("DownloadRequest").toString(), "17");
    EXPECT_EQ(TestEnv::readFile(target), "old");
}

TEST_F(ProxyLauncherTest, AWrongItemCountOrAnUnknownActionEndsWithMinusOne) {
    QStringList four = ProxyLauncher::argumentsForLaunchClient(clientId(), common());
    four.removeLast();
    Outcome outcome = launch(m_proxy, four);
    EXPECT_EQ(outcome.exitCode, kMinusOne);
    EXPECT_EQ(outcome.finishedSignals, 1);
    EXPECT_TRUE(proxyLog().isEmpty());  // it exits before it logs anything

    QStringList unknown = ProxyLauncher::argumentsForLaunchClient(clientId(), common());
    unknown[3] = "uninstall";
    outcome = launch(m_proxy, unknown);
    EXPECT_EQ(outcome.exitCode, kMinusOne);
    EXPECT_TRUE(proxyLog().contains("MvQuillarySvcProxy: exited with no action"));
}

struct RefusalCase {
    const char* name;
    enum Kind { Unsigned, OtherSigner, NoActiveSession, LongPath, LongCommandLine } kind;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ProxyLauncherRefusal : public ProxyLauncherTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProxyLauncherRefusal, StartsNothingReportsTheCodeAndStillFinishes) {
    QString program = m_proxy;
    QStringList args = ProxyLauncher::argumentsForLaunchClient(clientId(), common());
    uint32_t expected = 0;
    switch (GetParam().kind) {
    case RefusalCase::Unsigned:
        QFile::remove(m_proxy + ".p7s");
        break;
    case RefusalCase::OtherSigner: {
        const QString pki = TestEnv::root() + "/pki";
        ASSERT_TRUE(sign(m_proxy, pki + "/other.pem", pki + "/other.key"));
        break;
    }
    case RefusalCase::NoActiveSession:
        writeSessions(launchUser(), "online");
        expected = 0xFFFFFFFFu;
        break;
    case RefusalCase::LongPath:
        program = m_folder + "/" + QString(260, 'p');
        expected = ENAMETOOLONG;
        break;
    case RefusalCase::LongCommandLine:
        args = ProxyLauncher::argumentsForCopy(clientId(), "0", m_folder + "/" + QString(500, 's'),
                                               m_folder + "/" + QString(500, 'd'),
                                               ProxyLauncher::CopyDirection::ToShare, false, common());
        expected = E2BIG;
        break;
    }
    const Outcome outcome = launch(program, args);
    EXPECT_EQ(outcome.finishedSignals, 1);
    EXPECT_NE(outcome.exitCode, 0u);
    if (expected != 0) {
        EXPECT_EQ(outcome.exitCode, expected);
    }
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("ProxyLauncher::run: failed(%1)").arg(outcome.exitCode).toUtf8()))
        << serviceLog().constData();
    EXPECT_TRUE(proxyLog().isEmpty());
    EXPECT_EQ(m_launched.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyLauncherRefusal,
                         ::testing::Values(RefusalCase{"Unsigned", RefusalCase::Unsigned},
                                           RefusalCase{"SignedByAnotherCompany", RefusalCase::OtherSigner},
                                           RefusalCase{"UserWithoutActiveSession", RefusalCase::NoActiveSession},
                                           RefusalCase{"ProgramPathOf260", RefusalCase::LongPath},
                                           RefusalCase{"CommandLineOver1040", RefusalCase::LongCommandLine}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct ClientIdCase {
    const char* name;
    const char* clientId;
    const char* appId;
    const char* user;
};
void PrintTo(const ClientIdCase& c, std::ostream* os) { *os << c.name; }

class ProxyLauncherClientId : public ::testing::TestWithParam<ClientIdCase> {};

TEST_P(ProxyLauncherClientId, SplitsIntoApplicationAndUser) {
    const ProxyLauncher launcher("/opt/quillary/MvQuillarySvcProxy", GetParam().clientId, {});
    EXPECT_EQ(launcher.appId(), GetParam().appId);
    EXPECT_EQ(launcher.user(), GetParam().user);
    // The launcher splits as the rest of the service does.
    EXPECT_EQ(launcher.user(), MvQuillarySvcUtil::getUserIdFromClientId(GetParam().clientId));
    EXPECT_EQ(launcher.exitCode(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyLauncherClientId,
                         ::testing::Values(ClientIdCase{"UiClient", "SKERROW:CORP-joe", "SKERROW", "CORP-joe"},
                                           ClientIdCase{"NoColon", "SKERROW", "SKERROW", ""},
                                           ClientIdCase{"EmptyUser", "SKERROW:", "SKERROW", ""},
                                           ClientIdCase{"SecondColon", "INSTALLER:CORP-joe:2", "INSTALLER", "CORP-joe:2"}),
                         [](const ::testing::TestParamInfo<ClientIdCase>& info) { return std::string(info.param.name); });

TEST(ProxyLauncherArguments, HoldTheItemsInTheirOrderWithoutQuotes) {
    ProxyLauncher::Common c;
    c.servicePid = 4242;
    c.logFolder = "C:/Data/Log";
    c.logLevel = 2;
    EXPECT_EQ(ProxyLauncher::argumentsForLaunchClient("SKERROW:DOMAIN-joe", c),
              (QStringList{"4242", "C:/Data/Log", "2", "launchClient", "SKERROW:DOMAIN-joe"}));
    EXPECT_EQ(ProxyLauncher::argumentsForInstall("SKERROW:DOMAIN-joe", c),
              (QStringList{"4242", "C:/Data/Log", "2", "install", "SKERROW:DOMAIN-joe", "MvQuillaryInstSvc"}));
    // Blanks, quotes and shell characters stay inside their own item.
    const QString odd = "/srv/a b/\"x\"; rm -rf $HOME";
    EXPECT_EQ(ProxyLauncher::argumentsForCopy("SKERROW:DOMAIN-joe", "12", odd, "/dst/p", ProxyLauncher::CopyDirection::FromShare,
                                              false, c),
              (QStringList{"4242", "C:/Data/Log", "2", "copy", "SKERROW:DOMAIN-joe", "12", odd, "/dst/p", "CopyFromShare"}));
}

TEST(ProxyLauncherArguments, OnlyCopiesPassMinusOneForVerboseLogging) {
    ProxyLauncher::Common c;
    c.servicePid = 1;
    c.logFolder = "/log";
    c.logLevel = 0;  // LoggingLevel 0 is verbose logging
    EXPECT_EQ(ProxyLauncher::argumentsForLaunchClient("A:b", c).at(2), "0");
    EXPECT_EQ(ProxyLauncher::argumentsForInstall("A:b", c).at(2), "0");
    EXPECT_EQ(ProxyLauncher::argumentsForCopy("A:b", "0", "/s", "/d", ProxyLauncher::CopyDirection::ToShare, true, c),
              (QStringList{"1", "/log", "-1", "copy", "A:b", "0", "/s", "/d", "CopyToShare"}));
}

TEST(ProxyLauncherArguments, CommonItemsComeFromThisProcessAndItsLog) {
    Logging::instance().init(TestEnv::root() + "/svclog", WARN);
    const ProxyLauncher::Common c = ProxyLauncher::currentCommon();
    EXPECT_EQ(c.servicePid, QCoreApplication::applicationPid());
    EXPECT_EQ(c.logFolder, TestEnv::root() + "/svclog");
    EXPECT_EQ(c.logLevel, 3);
    EXPECT_EQ(ProxyLauncher::proxyProgramPath(), KnownFolders::applicationFolder() + "/MvQuillarySvcProxy");
}
