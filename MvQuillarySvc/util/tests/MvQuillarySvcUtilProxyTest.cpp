/*
 * Checks how a proxy is found for a URL, first for the service itself and then for individual
 * users. Without an acting user, detectProxyForUrl goes by the service's own environment; inside
 * an AsUser scope it starts a signed discovery program that sees the settings of that user's
 * session. SettingManager runs such detections in the background and stores a result only when the
 * main thread processes its events, so the tests have to pump the event loop while they wait.
 * Giving each source a different proxy host makes it visible which one was used.
 */
#include "MvQuillarySvcUtil.h"

#include "AsUser.h"
#include "LaunchAsUserSupport.h"
#include "Logging.h"
#include "SettingManager.h"
#include "SuiteConfig.h"
#include "sessions/SessionTable.h"
#include "users/UserInfo.h"

#include "TestEnv.h"
#include "TestSigning.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

class SvcUtilDetectProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxy settings of the machine running the tests would otherwise decide the results; both
        // spellings are cleared because either may be read.
        for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        // Points libproxy at its environment variable source, so that desktop settings do not
        // influence the outcome.
        setenv("PX_CONFIG_ORDER", "config_envvar", 1);
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
    }
    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }
};

}  // namespace

TEST_F(SvcUtilDetectProxyTest, AFixedProxyIsFound) {
    setenv("https_proxy", "http://proxy.corp.example:8080", 1);
    QString host;
    int port = 0;
    ASSERT_TRUE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    EXPECT_EQ(host, "proxy.corp.example");
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(log().contains("logCurrentUserName: current user is " + UserInfo::currentUserName().toUtf8()));
}

TEST_F(SvcUtilDetectProxyTest, DirectMeansNoProxy) {
    // Recognisable starting values, to show that host is left alone when no proxy applies.
    QString host = "unchanged";
    int port = 1;
    EXPECT_FALSE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    // The second way to a direct connection: a proxy is configured, but no_proxy exempts this
    // host.
    setenv("https_proxy", "http://proxy.corp.example:8080", 1);
    setenv("no_proxy", "updates.example", 1);
    EXPECT_FALSE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    EXPECT_EQ(host, "unchanged");
}

namespace {

// Two users signed in at once whose sessions prescribe different proxies;
// the service's own environment names a third.
class SvcUtilPerUserProxyTest : public SvcUtilDetectProxyTest {
protected:
    void SetUp() override {
        // Has to come first, because it clears https_proxy, which is set again for the service at
        // the end.
        SvcUtilDetectProxyTest::SetUp();
        // The discovery program passes the same signature check as any launched program, so the
        // certificate that signed the build must be trusted.
        ASSERT_TRUE(LaunchAsUserSupport::trustDevCertificate());
        const QString path = TestEnv::root() + "/sessions.json";
        QString sessions = QStringLiteral(R"({"id": "c1", "user": "%1", "seat": "seat0", "type": "x11",
            "environment": {"https_proxy": "http://first-user.example:3128", "no_proxy": "intranet.example"}})")
                               .arg(UserInfo::currentUserName());
        // Starting a program as nobody needs root, so the second session is described only then.
        if (geteuid() == 0) {
            sessions += QStringLiteral(R"(, {"id": "c2", "user": "nobody", "seat": "seat1", "type": "wayland",
                "environment": {"https_proxy": "http://[fd00::5]:8081"}})");
        }
        ASSERT_TRUE(TestEnv::writeFile(path, "{\"sessions\": [" + sessions.toUtf8() + "]}"));
        setenv(SessionTable::kSessionsFileVariable, QFile::encodeName(path).constData(), 1);
        // The service's own proxy, which must never turn up in a user's result.
        setenv("https_proxy", "http://service.example:9999", 1);
    }
    // Lets the main thread store what a detection found.
    static bool detectionEnds(const SettingManager& settings, const QString& user, int ms = 90000) {
        QElapsedTimer timer;
        timer.start();
        // Each round handles events for up to 50 ms, then sleeps briefly so as not to spin. The
        // default limit of 90 s lies above the discovery's own 60 s, so even a detection that runs
        // into its limit can still finish here.
        while (settings.isDetectingProxy(user) && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        // False means that the time ran out while the detection was still going on.
        return !settings.isDetectingProxy(user);
    }
    static QString keyOf(const QString& user) { return UserInfo::domainName() + "-" + user; }
    struct Found {
        bool found = false;
        QString host;
        int port = 0;
    };
    static Found detectAs(const QString& user, const QString& url = "https://updates.example") {
        // The identity lasts as long as this object, so the caller is back to acting as nobody in
        // particular once the function returns.
        MvQuillarySvcUtil::AsUser asUser(keyOf(user));
        EXPECT_TRUE(asUser.isImpersonating()) << user.toStdString();
        EXPECT_EQ(MvQuillarySvcUtil::AsUser::actingUser(), keyOf(user));
        Found f;
        f.found = MvQuillarySvcUtil::detectProxyForUrl(url, f.host, f.port);
        return f;
    }
};

}  // namespace

TEST_F(SvcUtilPerUserProxyTest, EachUserGetsTheProxyOfTheirOwnSession) {
    const Found first = detectAs(UserInfo::currentUserName());
    ASSERT_TRUE(first.found) << log().constData();
    EXPECT_EQ(first.host, "first-user.example");
    EXPECT_EQ(first.port, 3128);
    EXPECT_FALSE(detectAs(UserInfo::currentUserName(), "https://intranet.example/").found);  // the user's no_proxy

    // Not acting as anyone: the service's own configuration.
    QString host;
    // The AsUser object inside detectAs is gone by now, so this call sees the service's
    // environment again.
    int port = 0;
    ASSERT_TRUE(MvQuillarySvcUtil::detectProxyForUrl("https://updates.example", host, port));
    EXPECT_EQ(host, "service.example");
    EXPECT_EQ(port, 9999);

    // The first user's checks have already run at this point; a failure among them still counts
    // although the test is then marked as skipped.
    if (geteuid() != 0) GTEST_SKIP() << "the second user's discovery runs as nobody, which needs root";
    const Found second = detectAs("nobody");
    ASSERT_TRUE(second.found) << log().constData();
    EXPECT_EQ(second.host, "fd00::5");
    EXPECT_EQ(second.port, 8081);
}

TEST_F(SvcUtilPerUserProxyTest, TheSettingsManagerStoresEachUsersDetectedProxy) {
    SettingManager settings(false, nullptr);
    const QString first = keyOf(UserInfo::currentUserName());
    settings.detectProxySettings(first);
    // The result is stored from the event loop, so reading it straight after the request would
    // come too early.
    ASSERT_TRUE(detectionEnds(settings, first));
    // A detected proxy is stored as type 2; the last test sets one by hand as type 3.
    EXPECT_EQ(settings.getProxyInfo(first).proxyType, 2);
    EXPECT_EQ(settings.getProxyInfo(first).hostName, "first-user.example");
    EXPECT_EQ(settings.getProxyInfo(first).port, 3128);
    if (geteuid() != 0) GTEST_SKIP() << "the second user's discovery runs as nobody, which needs root";
    const QString second = keyOf("nobody");
    settings.detectProxySettings(second);
    ASSERT_TRUE(detectionEnds(settings, second));
    EXPECT_EQ(settings.getProxyInfo(second).proxyType, 2);
    EXPECT_EQ(settings.getProxyInfo(second).hostName, "fd00::5");
    EXPECT_EQ(settings.getProxyInfo(second).port, 8081);
}

TEST_F(SvcUtilPerUserProxyTest, AnUnsignedDiscoveryProgramIsNotRun) {
    // Trust anchors that did not sign the build's programs.
    TestSigning other;
    ASSERT_TRUE(other.create(TestEnv::root() + "/otherpki"));
    // Replaces the trust set up by the fixture, so the discovery program's signature is intact but
    // leads to no trusted CA.
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Trust]\nCABundle=" + other.caPath().toUtf8() + "\n"));
    // Taking on the user's identity still works; it is the launch that is refused, and the caller
    // sees this simply as no proxy found.
    EXPECT_FALSE(detectAs(UserInfo::currentUserName()).found);
    EXPECT_TRUE(log().contains("createProcessAsUser: verifyCertificates failed"));
}

// A user's PAC script whose server takes the connection and never answers:
// the registration is answered at once, the detection goes on beside it, one
// at a time for that user, and a client's own proxy set meanwhile is kept.
TEST_F(SvcUtilPerUserProxyTest, ADiscoveryThatNeverAnswersHoldsNoRequest) {
    if (geteuid() != 0) GTEST_SKIP() << "the second user's discovery runs as nobody, which needs root";
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    // The port stays 0, which lets the system choose a free one; getsockname below tells which it
    // was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(silent, 16), 0);  // connections wait in the backlog, unanswered
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The pac+ prefix makes the address that of a configuration script to be fetched, not of a
    // proxy.
    const QString pac = QStringLiteral("pac+http://127.0.0.1:%1/proxy.pac").arg(ntohs(address.sin_port));
    const QString path = TestEnv::root() + "/sessions.json";
    // Written over the file that the fixture's SetUp already named in the environment, so the new
    // table takes effect without another setenv.
    ASSERT_TRUE(TestEnv::writeFile(path, QStringLiteral(R"({"sessions": [{"id": "c2", "user": "nobody", "seat": "seat1",
        "type": "wayland", "environment": {"https_proxy": "%1"}}]})").arg(pac).toUtf8()));

    SettingManager settings(false, nullptr);
    const QString user = keyOf("nobody");
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(settings.registerDevice({{"_USERID", user}, {"_DEVICEID", "device-1"}}));
    // More requests for a user whose detection may already be running; none of them may block the
    // caller either.
    for (int i = 0; i < 5; ++i) settings.detectProxySettings(user);
    // Far below the discovery's own 60 s limit: nothing waited for it.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(settings.isDetectingProxy(user));
    // A discovery that failed early would still look busy until its result is handled. The pause
    // gives it time to end, and processing the events would then clear the state.
    QThread::msleep(1000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings.isDetectingProxy(user)) << "the discovery did not wait on the script: " << log().constData();
    // Set while the detection is still open, so two values now compete for the same user.
    settings.setProxySettings(user, {{"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "mine.example"}, {"_PROXYPORT", 3128}});
    EXPECT_EQ(settings.getProxyInfo(user).hostName, "mine.example");
    ::close(silent);  // the discovery now fails at once and its result is dropped
    ASSERT_TRUE(detectionEnds(settings, user));
    // The type is still 3 after the detection has ended, so its late result did not replace the
    // client's choice.
    EXPECT_EQ(settings.getProxyInfo(user).proxyType, 3);
    EXPECT_EQ(settings.getProxyInfo(user).hostName, "mine.example");
}
