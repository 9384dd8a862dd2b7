#include "MvNetworkAccessMgr.h"
#include "network/NetworkState.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "TestEnv.h"
#include "fixtures/TestHttpServer.h"
#include "fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSemaphore>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

using NE = QNetworkReply::NetworkError;

void setSetting(const QString& key, const QVariant& value) {
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue(key, value);
    config.sync();
}

// Runs the event loop until reply finishes (or a generous guard expires).
QNetworkReply* finish(QNetworkReply* reply) {
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(reply->isFinished());
    return reply;
}

int statusOf(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

// A port on which nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct ErrorCase {
    const char* name;
    NE error;
    int status;
    bool flag;
    bool httpProxy;
    int expected;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseNetworkErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseNetworkErrorTest, MapsToTheServiceCode) {
    const ErrorCase& c = GetParam();
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{c.httpProxy ? 3 : 0, "127.0.0.1", 3128, "", ""});
    EXPECT_EQ(manager.parseNetworkError(c.error, c.status, c.flag), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Network, ParseNetworkErrorTest,
    ::testing::Values(
        ErrorCase{"RefusedDirect", NE::ConnectionRefusedError, 0, false, false, 0x70000009},
        ErrorCase{"RefusedBehindProxy", NE::ConnectionRefusedError, 0, false, true, 0x70000005},
        ErrorCase{"ClosedDirect", NE::RemoteHostClosedError, 0, false, false, 0x70000009},
        ErrorCase{"ClosedBehindProxy", NE::RemoteHostClosedError, 0, false, true, 0x70000005},
        ErrorCase{"HostNotFoundDirect", NE::HostNotFoundError, 0, false, false, 0x70000009},
        ErrorCase{"HostNotFoundBehindProxy", NE::HostNotFoundError, 0, false, true, 0x70000006},
        ErrorCase{"ProxyRefused", NE::ProxyConnectionRefusedError, 0, false, false, 0x70000005},
        ErrorCase{"ProxyTimeout", NE::ProxyTimeoutError, 0, false, true, 0x70000005},
        ErrorCase{"ProxyAuthentication", NE::ProxyAuthenticationRequiredError, 407, false, true, 0x70000005},
        ErrorCase{"UnknownProxy", NE::UnknownProxyError, 0, false, true, 0x70000005},
        ErrorCase{"ProxyClosed", NE::ProxyConnectionClosedError, 0, false, true, 0x70000007},
        ErrorCase{"ProxyNotFound", NE::ProxyNotFoundError, 0, false, true, 0x70000006},
        ErrorCase{"NotPermitted", NE::ContentOperationNotPermittedError, 405, false, false, 0x70000011},
        ErrorCase{"NotFoundWithFlag", NE::ContentNotFoundError, -1, true, false, 0x70000010},
        ErrorCase{"NotFoundWithoutFlag", NE::ContentNotFoundError, -1, false, false, 0x70000012},
        ErrorCase{"Status503WithoutError", NE::NoError, 503, false, false, 0x70000012},
        ErrorCase{"Status403BeatsTheFlag", NE::ContentNotFoundError, 403, true, false, 0x70000012},
        ErrorCase{"Status400", NE::ProtocolInvalidOperationError, 400, false, false, 0x70000012},
        ErrorCase{"Status408", NE::NoError, 408, false, false, 0x70000012},
        ErrorCase{"Status500", NE::InternalServerError, 500, false, false, 0x70000012},
        ErrorCase{"NoErrorIsOther", NE::NoError, 200, false, false, 0x70000009},
        ErrorCase{"TimeoutIsOther", NE::TimeoutError, 0, false, false, 0x70000009}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override { Logging::instance().init(TestEnv::root() + "/log", DEBUG); }
    QString logText() const { return QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath())); }
    TestHttpServer origin{originAnswer};
};

TEST_F(NetworkTest, SetProxyFromARecord) {
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{3, "proxy.example", 8080, "u", "p"});
    EXPECT_EQ(manager.proxy().type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(manager.proxy().hostName(), "proxy.example");
    EXPECT_EQ(manager.proxy().port(), 8080);
    EXPECT_EQ(manager.proxy().user(), "u");
    manager.setProxy(ProxyInfo{0, "proxy.example", 8080, "u", "p"});
    EXPECT_EQ(manager.proxy().type(), QNetworkProxy::NoProxy);
    EXPECT_TRUE(manager.proxy().hostName().isEmpty());
    EXPECT_EQ(manager.proxy().port(), 0);
}

TEST_F(NetworkTest, NoProxyIgnoresTheApplicationProxy) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", closedPort()));
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{});
    std::unique_ptr<QNetworkReply> reply(finish(manager.get(QNetworkRequest(QUrl(origin.url("/ok"))))));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(reply->error(), NE::NoError);
    EXPECT_EQ(reply->readAll(), "hello");
}

TEST_F(NetworkTest, GetPostAndRedirects) {
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{});
    QNetworkRequest request(QUrl(origin.url("/echo")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> posted(finish(manager.post(request, "{\"a\":1}")));
    EXPECT_EQ(posted->readAll(), "POST:{\"a\":1}");

    std::unique_ptr<QNetworkReply> redirected(finish(manager.get(QNetworkRequest(QUrl(origin.url("/redirect"))))));
    EXPECT_EQ(redirected->error(), NE::NoError);
    EXPECT_EQ(redirected->url().path(), "/ok");
    EXPECT_EQ(redirected->readAll(), "hello");
}

struct ReplyCase {
    const char* name;
    const char* path;  // on the origin; empty: a port where nothing listens
    bool flag;
    int expected;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyErrorTest : public NetworkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyErrorTest, RealRepliesAreClassified) {
    setSetting("Network/TransferTimeoutMs", 1500);
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{});
    const QString url = *GetParam().path ? origin.url(GetParam().path)
                                         : QString("http://127.0.0.1:%1/ok").arg(closedPort());
    std::unique_ptr<QNetworkReply> reply(finish(manager.get(QNetworkRequest(QUrl(url)))));
    EXPECT_NE(reply->error(), NE::NoError);
    EXPECT_EQ(manager.parseNetworkError(reply->error(), statusOf(reply.get()), GetParam().flag), GetParam().expected)
        << "Qt error " << reply->error();
}

INSTANTIATE_TEST_SUITE_P(
    Network, ReplyErrorTest,
    ::testing::Values(ReplyCase{"NotFoundForADownload", "/missing", true, 0x70000010},
                      ReplyCase{"NotFoundForARequest", "/missing", false, 0x70000012},
                      ReplyCase{"Forbidden", "/forbidden", false, 0x70000012},
                      ReplyCase{"Unavailable", "/unavailable", false, 0x70000012},
                      ReplyCase{"MethodNotAllowed", "/method", false, 0x70000011},
                      ReplyCase{"ConnectionRefused", "", false, 0x70000009},
                      ReplyCase{"RedirectLoop", "/loop", false, 0x70000009},
                      ReplyCase{"ReplyThatNeverEnds", "/hang", true, 0x70000009}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkTest, ProxyAuthenticationIsRelayedToTheOwner) {
    TestHttpServer proxy(proxyAnswer("jdoe", "s3cret"));
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{1, "127.0.0.1", proxy.port(), "", ""});
    int prompts = 0;
    QObject::connect(&manager, &MvNetworkAccessMgr::proxyAuthenticationRequired, [&](ProxyInfo& info, bool& ok) {
        ++prompts;
        info.userName = "jdoe";
        info.password = "s3cret";
        ok = true;
    });
    std::unique_ptr<QNetworkReply> reply(finish(manager.get(QNetworkRequest(QUrl(origin.url("/ok"))))));
    EXPECT_EQ(reply->error(), NE::NoError);
    EXPECT_EQ(reply->readAll(), "proxied " + origin.url("/ok").toLatin1());
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(proxy.requests().last().headers.value("proxy-authorization"), "Basic " + QByteArray("jdoe:s3cret").toBase64());
    EXPECT_FALSE(logText().contains("s3cret"));
}

TEST_F(NetworkTest, CredentialsOfTheRecordNeedNoPrompt) {
    TestHttpServer proxy(proxyAnswer("jdoe", "s3cret"));
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{1, "127.0.0.1", proxy.port(), "jdoe", "s3cret"});
    int prompts = 0;
    QObject::connect(&manager, &MvNetworkAccessMgr::proxyAuthenticationRequired, [&](ProxyInfo&, bool&) { ++prompts; });
    std::unique_ptr<QNetworkReply> reply(finish(manager.get(QNetworkRequest(QUrl(origin.url("/ok"))))));
    EXPECT_EQ(reply->error(), NE::NoError);
    EXPECT_EQ(prompts, 0);
}

TEST_F(NetworkTest, UnansweredPromptStopsTheRelayUntilTestProxy) {
    TestHttpServer proxy(proxyAnswer("jdoe", "s3cret"));
    setSetting("Network/HomePageUrl", origin.url("/ok"));
    MvNetworkAccessMgr manager;
    manager.setProxy(ProxyInfo{1, "127.0.0.1", proxy.port(), "", ""});
    int prompts = 0;
    bool answer = false;
    QObject::connect(&manager, &MvNetworkAccessMgr::proxyAuthenticationRequired, [&](ProxyInfo& info, bool& ok) {
        ++prompts;
        info.userName = "jdoe";
        info.password = "s3cret";
        ok = answer;
    });
    std::unique_ptr<QNetworkReply> first(finish(manager.get(QNetworkRequest(QUrl(origin.url("/ok"))))));
    EXPECT_EQ(first->error(), NE::ProxyAuthenticationRequiredError);
    EXPECT_EQ(manager.parseNetworkError(first->error(), statusOf(first.get()), false), 0x70000005);
    EXPECT_EQ(prompts, 1);

    std::unique_ptr<QNetworkReply> second(finish(manager.get(QNetworkRequest(QUrl(origin.url("/ok"))))));
    EXPECT_EQ(second->error(), NE::ProxyAuthenticationRequiredError);
    EXPECT_EQ(prompts, 1);

    answer = true;
    EXPECT_EQ(manager.testProxy(), NE::NoError);
    EXPECT_EQ(prompts, 2);
}

TEST_F(NetworkTest, TestProxyReportsTheProxysFailure) {
    setSetting("Network/HomePageUrl", origin.url("/ok"));
    MvNetworkAccessMgr manager;
    // Qt reports a refused proxy as a refused connection; behind a proxy that is a proxy failure.
    const NE refused = manager.testProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", closedPort()));
    EXPECT_NE(refused, NE::NoError);
    EXPECT_EQ(manager.parseNetworkError(refused, 0, false), 0x70000005) << "Qt error " << refused;

    // A proxy that drops every connection unanswered.
    TestHttpServer dropping([](const TestHttpServer::Request&, QTcpSocket* socket) {
        socket->abort();
        return QByteArray();
    });
    const NE dropped = manager.testProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", dropping.port()));
    const int code = manager.parseNetworkError(dropped, 0, false);
    EXPECT_TRUE(code == 0x70000005 || code == 0x70000007) << "Qt error " << dropped;

    TestHttpServer open(proxyAnswer("", ""));
    EXPECT_EQ(manager.testProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", open.port())), NE::NoError);
}

TEST_F(NetworkTest, ConnectivityIsTheMachinesOwnStateWithoutAnySetting) {
    // Nothing is asked of any address: a fresh install answers from the machine's interfaces and routes.
    EXPECT_EQ(MvNetworkAccessMgr::IsNetworkConnected(), NetworkState::isConnected());
    if (!NetworkState::isConnected()) GTEST_SKIP() << "this machine has no interface with a route out";
    EXPECT_TRUE(MvNetworkAccessMgr::IsNetworkConnected());
}

TEST_F(NetworkTest, ConnectivityCheckFollowsItsSetting) {
    if (!NetworkState::isConnected()) GTEST_SKIP() << "this machine has no interface with a route out";
    setSetting("Network/ConnectivityCheckUrl", origin.url("/"));
    EXPECT_TRUE(MvNetworkAccessMgr::IsNetworkConnected());
    setSetting("Network/ConnectivityCheckUrl", QString("http://127.0.0.1:%1/").arg(closedPort()));
    EXPECT_FALSE(MvNetworkAccessMgr::IsNetworkConnected());
}

// A TLS server on its own thread: the warm-up blocks the test's thread.
class TlsServerThread : public QThread {
public:
    explicit TlsServerThread(const QSslConfiguration& config) : m_config(config) {}
    quint16 port = 0;
    QSemaphore ready;

protected:
    void run() override {
        QSslServer server;
        server.setSslConfiguration(m_config);
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) socket->setParent(&server);
        });
        ready.release();
        exec();
    }

private:
    QSslConfiguration m_config;
};

TEST_F(NetworkTest, SecureChannelWarmUp) {
    setSetting("Network/WarmUpUrl", QString("https://127.0.0.1:%1").arg(closedPort()));
    EXPECT_FALSE(MvNetworkAccessMgr::InitialSSLContext());
    EXPECT_TRUE(logText().contains("MvQuillaryUtil::InitialSSLContext InternetOpenUrl error with error"));

    const QString folder = TestEnv::root() + "/tls";
    TestPki::CertProfile caProfile;
    caProfile.subject = {"CN", "Test TLS CA"};
    caProfile.ca = true;
    const TestPki::Identity ca = TestPki::make(folder, "ca", caProfile);
    TestPki::CertProfile serverProfile;
    serverProfile.subject = {"CN", "127.0.0.1"};
    serverProfile.extendedUsage = "serverAuth";
    serverProfile.subjectAltName = "IP:127.0.0.1";
    const TestPki::Identity server = TestPki::make(folder, "server", serverProfile, &ca);
    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setLocalCertificate(QSslCertificate::fromPath(server.certPath).value(0));
    serverConfig.setPrivateKey(QSslKey(TestEnv::readFile(server.keyPath), QSsl::Ec));
    TlsServerThread thread(serverConfig);
    thread.start();
    thread.ready.acquire();
    setSetting("Network/WarmUpUrl", QString("https://127.0.0.1:%1").arg(thread.port));

    EXPECT_FALSE(MvNetworkAccessMgr::InitialSSLContext());  // its CA is not trusted yet
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificates(QSslCertificate::fromPath(ca.certPath));
    QSslConfiguration::setDefaultConfiguration(client);
    EXPECT_TRUE(MvNetworkAccessMgr::InitialSSLContext());
    thread.quit();
    thread.wait();
}

}  // namespace
