// The add-in's own requests through a proxy that wants credentials: the user
// is asked once, the request goes again with them, and later requests of the
// add-in reuse them.
#include "HostBed.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

using namespace hostbed;

// Sends the add-in's requests through a small Python proxy that demands credentials, and compares
// what the user was asked with what the proxy saw. SetUp starts the proxy, waits for the file in
// which it reports its port, and only then points https_proxy at it. Tests pass a script of
// credentials and commands to host(), then check the recorded prompts and dialogs against the
// proxy's log.
class ProxyCredentials : public HostBed {
protected:
    void SetUp() override {
        HostBed::SetUp();
        const QString portFile = TestEnv::root() + "/proxy.port";
        log = TestEnv::root() + "/proxy.log";
        // Lets the proxy script's error output appear among the test's own, where a failed start
        // can be read.
        proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proxy.start("python3", {TestEnv::sourceDir() + "/host-addin/tests/auth_proxy.py", "--port-file", portFile, "--log",
                                log, "--user", "ada", "--password", "s3cret"});
        ASSERT_TRUE(proxy.waitForStarted(10000));
        // A started process is not yet a listening one; the port file is the sign that the proxy
        // has got that far.
        QDeadlineTimer deadline(20000);
        while (!QFileInfo::exists(portFile) && !deadline.hasExpired()) QThread::msleep(20);
        port = TestEnv::readFile(portFile).trimmed();
        ASSERT_FALSE(port.isEmpty());
        qputenv("https_proxy", "http://127.0.0.1:" + port);
        // An inherited exclusion for loopback addresses would let requests go round the proxy.
        qputenv("no_proxy", "");
    }
    void TearDown() override {
        // The variable belongs to the whole test process, so later tests would otherwise be sent
        // to a proxy that is gone.
        qunsetenv("https_proxy");
        proxy.kill();
        proxy.waitForFinished(5000);
    }
    QStringList logLines() const {
        QStringList lines = QString::fromUtf8(TestEnv::readFile(log)).split('\n', Qt::SkipEmptyParts);
        return lines;
    }
    QProcess proxy;
    QString log;
    QByteArray port;
};

TEST_F(ProxyCredentials, PromptedCredentialsAreUsedForThisAndLaterRequests) {
    const HostRun run = host({"credentials ada s3cret", "run ThrenicWebServices.ShowUserInfo",
                              "run ThrenicWebServices.ValidateOAuth2Token", "run ThrenicWebServices.ValidateOAuth2Token"});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QJsonObject> prompts = run.of("credentials");
    ASSERT_EQ(prompts.size(), 1) << "asked once";
    EXPECT_EQ(prompts[0].value("caption").toString(), "Authenticate Proxy Server");
    EXPECT_EQ(prompts[0].value("message").toString(),
              "Your proxy server 127.0.0.1:" + QString::fromLatin1(port) +
                  " requires authentication. Please enter your credentials.");
    // The target names the host alone, while the message shows host and port.
    EXPECT_EQ(prompts[0].value("target").toString(), "127.0.0.1");
    int infos = 0;
    // The comparison counts as 1 or 0, so infos ends as the number of token dialogs, one for each
    // of the two validations.
    for (const QJsonObject& d : run.of("dialog")) infos += d.value("caption").toString() == "OAuth2 Token Info";
    EXPECT_EQ(infos, 2);
    // The first attempt goes out without credentials and is refused; the tunnels after it open as
    // ada. Another "refused" would mean that a later request had lost the credentials.
    EXPECT_EQ(logLines(), (QStringList{"refused", "tunnel ada", "tunnel ada"}));
}

TEST_F(ProxyCredentials, ACancelledPromptFailsWithTheProxysRefusal) {
    const HostRun run = host({"credentials cancel", "run ThrenicWebServices.ShowUserInfo",
                              "run ThrenicWebServices.ValidateOAuth2Token"});
    ASSERT_EQ(run.of("credentials").size(), 1);
    const QString text = run.of("dialog").last().value("text").toString();
    // Just the beginning is compared, as the error text that follows is not fixed here.
    EXPECT_TRUE(text.startsWith("OAuth2 token validation failed. Http code: 407. Http reason: Proxy Authentication "
                                "Required. Error: "))
        << text.toStdString();
    // A single entry shows that nothing was sent again after the cancelled prompt.
    EXPECT_EQ(logLines(), QStringList{"refused"});
}

TEST_F(ProxyCredentials, WrongCredentialsAreAskedForOnlyOncePerRequest) {
    const HostRun run = host({"credentials ada wrong", "credentials ada s3cret", "run ThrenicWebServices.ShowUserInfo",
                              "run ThrenicWebServices.ValidateOAuth2Token"});
    // The script holds a second, correct answer, but it must stay unused: the wrong one is not
    // followed by another prompt.
    EXPECT_EQ(run.of("credentials").size(), 1);
    EXPECT_TRUE(run.of("dialog").last().value("text").toString().contains("Http code: 407"));
    // One refusal without credentials and one with the wrong password.
    EXPECT_EQ(logLines(), (QStringList{"refused", "refused"}));
}
