// The proxy credential check against a proxy on 127.0.0.1 played by a small
// Python server: Basic credentials that work are accepted and kept for the
// user only, protected; wrong ones, other answers and unusable schemes are
// refused; and the install program reports a failed check to the service
// with "NOTIFYPROXYCREDENTIALFAILURE" and ends without running the record.
#include "AppSettings.h"
#include "IPCTestSupport.h"
#include "InstSvcSettings.h"
#include "ProxyCredentialHandler.h"
#include "SuiteConfig.h"

#include "Logging.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs the helper script as a child process for as long as the object lives. The two sides share
// two files at fixed paths under the test root: the port the script listens on and its request
// log. Two of these at once would therefore overwrite each other, and the log can still be read
// after the process has gone.
class Proxy {
public:
    explicit Proxy(const QStringList& mode) {
        // A port file left by an earlier Proxy would end the wait below at once and hand out the
        // port of a dead process.
        QFile::remove(portFile());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start("python3", QStringList{TestEnv::sourceDir() + "/MvQuillarySetupInt/tests/helpers/basic_proxy.py",
                                               portFile(), logFile()} + mode);
        m_process.waitForStarted();
        // A started process is not yet a listening one, so this polls for the port file, at most
        // 500 times 20 ms, about 10 seconds. If nothing appears, toInt() gives 0, which the tests
        // catch with their check that port is above 0.
        for (int i = 0; i < 500 && TestEnv::readFile(portFile()).isEmpty(); ++i) QThread::msleep(20);
        port = TestEnv::readFile(portFile()).toInt();
    }
    ~Proxy() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString portFile() const { return TestEnv::root() + "/proxy.port"; }
    QString logFile() const { return TestEnv::root() + "/proxy.log"; }
    // Counts the newlines in the log, one per request. The constructor does not clear the log, so
    // a test that starts several proxies has to remove it between them.
    int requests() const { return TestEnv::readFile(logFile()).count('\n'); }
    ProxyInfo info(const QString& user, const QString& password) const {
        ProxyInfo p;
        p.proxyType = 3;
        p.hostName = "127.0.0.1";
        p.port = port;
        p.userName = user;
        p.password = password;
        return p;
    }
    int port = 0;

private:
    QProcess m_process;
};

QString probeUrl() { return QStringLiteral("http://127.0.0.1:9/probe"); }

}  // namespace

TEST(ProxyCredentialTest, BasicCredentialsThatWorkAreAcceptedAndKeptProtectedForTheUserOnly) {
    Proxy proxy({"basic", "alice", "s3cret pass"});
    ASSERT_GT(proxy.port, 0);
    ProxyCredentialHandler handler(probeUrl());
    std::uint32_t scheme = ProxyCredentialHandler::Basic;
    EXPECT_EQ(handler.verifyCredentials(proxy.info("alice", "s3cret pass"), scheme), ProxyCredentialHandler::Accepted);
    EXPECT_EQ(scheme, ProxyCredentialHandler::Basic);
    // The first request asks what the proxy offers, the second carries the credentials.
    EXPECT_EQ(proxy.requests(), 2);

    ASSERT_TRUE(ProxyCredentialHandler::storeCredentials(proxy.info("alice", "s3cret pass"), ProxyCredentialHandler::Generic));
    const QString file = ProxyCredentialHandler::credentialFile("127.0.0.1");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The file's mode must be exactly 0600, while for the folder below only the group and other
    // bits have to be clear.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    // Looks for a part of the password rather than the whole, so that a readable fragment in the
    // file fails too.
    EXPECT_FALSE(TestEnv::readFile(file).contains("s3cret"));
    QString user, password;
    ASSERT_TRUE(ProxyCredentialHandler::loadCredentials("127.0.0.1", user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret pass");
    EXPECT_FALSE(ProxyCredentialHandler::loadCredentials("127.0.0.2", user, password));
    EXPECT_FALSE(ProxyCredentialHandler::storeCredentials(proxy.info("", ""), ProxyCredentialHandler::Generic));
}

TEST(ProxyCredentialTest, AFolderPlantedAsALinkIsNotWrittenThrough) {
    const QString file = ProxyCredentialHandler::credentialFile("127.0.0.1");
    const QString folder = QFileInfo(file).absolutePath();
    const QString elsewhere = TestEnv::root() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Mode 0705 is one that a private folder would not have, so the last check of this test
    // notices if storing changed the permissions of the link's target.
    ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther));
    // A link needs an existing parent folder and a free name, hence the parent is made first and
    // the folder itself removed.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    ProxyInfo info;
    info.hostName = "127.0.0.1";
    info.userName = "alice";
    info.password = "s3cret pass";
    // Storing has to succeed, not refuse: the link gives way to a real folder. The link check
    // below is needed besides isFile(), which would also be true for a file reached through the
    // link.
    ASSERT_TRUE(ProxyCredentialHandler::storeCredentials(info, ProxyCredentialHandler::Generic));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo(file).isFile());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0705u);
}

TEST(ProxyCredentialTest, OnlySuccessOr407CountAsTheProxysAnswer) {
    struct Case {
        const char* name;
        QStringList mode;
        QString user, password;
        int result;
    };
    const Case cases[] = {
        {"WrongPassword", {"basic", "alice", "right"}, "alice", "wrong", ProxyCredentialHandler::AuthenticationRequired},
        {"NoUser", {"basic", "alice", "right"}, "", "", ProxyCredentialHandler::AuthenticationRequired},
        {"BadGateway", {"status:502"}, "alice", "x", ProxyCredentialHandler::NetworkFailure},
        {"Redirect", {"status:302"}, "alice", "x", ProxyCredentialHandler::NetworkFailure},
        {"NoAuthNeeded", {"status:200"}, "", "", ProxyCredentialHandler::Accepted},
        {"UnusableScheme", {"offer:Passport1.4"}, "alice", "x", ProxyCredentialHandler::UnsupportedScheme},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its own requests, so lines from the case before must be gone before the
        // new proxy starts. The previous Proxy was already ended with its loop pass.
        QFile::remove(TestEnv::root() + "/proxy.log");
        Proxy proxy(c.mode);
        ASSERT_GT(proxy.port, 0);
        ProxyCredentialHandler handler(probeUrl());
        std::uint32_t scheme = ProxyCredentialHandler::Basic;
        EXPECT_EQ(handler.verifyCredentials(proxy.info(c.user, c.password), scheme), c.result);
        // One opening request plus kAttempts tries. NoUser goes through the same count as
        // WrongPassword, so empty credentials do not shorten the sequence.
        if (c.result == ProxyCredentialHandler::AuthenticationRequired) {
            EXPECT_EQ(proxy.requests(), 1 + ProxyCredentialHandler::kAttempts);
        }
    }
    // Nobody there, a host that is not a host name, an address that is not HTTP(S).
    ProxyInfo nobody;
    nobody.hostName = "127.0.0.1";
    nobody.port = 1;
    std::uint32_t scheme = 1;
    EXPECT_EQ(ProxyCredentialHandler(probeUrl()).verifyCredentials(nobody, scheme), ProxyCredentialHandler::NetworkFailure);
    nobody.hostName = "127.0.0.1/x@evil";
    EXPECT_EQ(ProxyCredentialHandler(probeUrl()).verifyCredentials(nobody, scheme), ProxyCredentialHandler::NetworkFailure);
    // Puts the plain host name back, so that the refusal below is asked for with an odd probe
    // address and not an odd host.
    nobody.hostName = "127.0.0.1";
    EXPECT_EQ(ProxyCredentialHandler("file:///etc/passwd").verifyCredentials(nobody, scheme), ProxyCredentialHandler::NetworkFailure);
    ProxyInfo named;
    named.hostName = "proxy.example";
    // Without a port the name stands alone; once 8080 is set it follows after a colon.
    EXPECT_EQ(ProxyCredentialHandler::proxyName(named), "proxy.example");
    named.port = 8080;
    EXPECT_EQ(ProxyCredentialHandler::proxyName(named), "proxy.example:8080");
    // The choice is not always one of the offered bits: Negotiate alone gives NTLM. Digest wins
    // over Basic when both are offered, and 0 means that nothing offered can be used.
    EXPECT_EQ(ProxyCredentialHandler::chooseAuthScheme(ProxyCredentialHandler::Negotiate), ProxyCredentialHandler::NTLM);
    EXPECT_EQ(ProxyCredentialHandler::chooseAuthScheme(ProxyCredentialHandler::Digest | ProxyCredentialHandler::Basic),
              ProxyCredentialHandler::Digest);
    EXPECT_EQ(ProxyCredentialHandler::chooseAuthScheme(ProxyCredentialHandler::Passport), 0u);
}

TEST(ProxyCredentialTest, TheInstallProgramTellsTheServiceOfAFailedCheckAndRunsNothing) {
    Proxy proxy({"basic", "alice", "right"});
    ASSERT_GT(proxy.port, 0);
    // The install program is a separate process, so the probe address reaches it through the
    // configuration file and not through a constructor argument as in the tests above.
    TestEnv::writeFile(SuiteConfig::filePath(), "[Network]\nProxyProbeUrl=http://127.0.0.1:9/probe\n");
    // The user's own settings hold a wrong password for alice.
    AppSettings::instance()->setValue(AppSettings::ProxyUsername, "alice");
    AppSettings::instance()->setValue(AppSettings::ProxyPassword, "wrong");
    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    const QString ran = TestEnv::root() + "/never.ran";
    // INSTALLNEXT is answered with the same record every time, never with COMPLETED, so a program
    // that carried on would ask again and be seen. The record names alice with an empty password,
    // which leaves the one in her settings to be used. The lambda refers to proxy, which is
    // declared before service and so outlives it.
    service.handler().answer = [&](const QVariantMap& m) -> QVariantMap {
        if (m.value("_REQUEST").toString() != "INSTALLNEXT") return {{"Status", "SUCCESS"}};
        return {{"_REQUEST", "INSTALLNEXT"}, {"ID", "P1"}, {"INSTALLFILE", TestEnv::root() + "/never"},
                {"INSTALLTYPE", "InstallAny"},
                {"PROXYINFO", QVariantMap{{"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "127.0.0.1"}, {"_PROXYPORT", proxy.port},
                                          {"_PROXYUSERNAME", "alice"}, {"_PROXYPASSWORD", ""}}}};
    };
    const TestEnv::ProcessResult r = TestEnv::run(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"}, 60000);
    ASSERT_TRUE(r.finished);
    // A failed check is no failure of the program itself: it exits with 0 and the notice carries
    // the error.
    EXPECT_EQ(r.exitCode, 0);
    QList<QVariantMap> notices, asked;
    for (const QVariantMap& m : service.handler().messages()) {
        if (m.value("_REQUEST") == "NOTIFYPROXYCREDENTIALFAILURE") notices << m;
        if (m.value("_REQUEST") == "INSTALLNEXT") asked << m;
    }
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].value("ErrorCode").toLongLong(), 0x70000008);
    EXPECT_EQ(notices[0].value("ID").toString(), "P1");
    EXPECT_EQ(notices[0].value("Source").toString(), "MvQuillarySetupInt");
    // No result reported, nothing kept.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(QFile::exists(ProxyCredentialHandler::credentialFile("127.0.0.1")));
    // The password used was the user's own (sent to the proxy), never logged.
    EXPECT_TRUE(TestEnv::readFile(proxy.logFile()).contains(QByteArray("Basic ") + QByteArray("alice:wrong").toBase64()));
    EXPECT_FALSE(TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillaryInstSvc.log").contains("wrong"));

    // With the right password it goes on (the record then waits for a
    // subscriber) and keeps the credentials.
    AppSettings::instance()->setValue(AppSettings::ProxyPassword, "right");
    // This run would not end by itself while it waits for a subscriber, so it is started in the
    // background and killed once it has got far enough.
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"});
    // The handler still holds the messages of the first run, so this wait needs that run to have
    // ended without sending SERVICESTARTED.
    EXPECT_TRUE(waitUntil([&] {
        for (const QVariantMap& m : service.handler().messages())
            if (m.value("_REQUEST") == "SERVICESTARTED") return true;
        return false;
    }, 60000));
    again.kill();
    again.waitForFinished();
    QString user, password;
    // The file was absent after the first run, so what is loaded here was kept by the second,
    // before it was killed.
    EXPECT_TRUE(ProxyCredentialHandler::loadCredentials("127.0.0.1", user, password));
    EXPECT_EQ(password, "right");
}
