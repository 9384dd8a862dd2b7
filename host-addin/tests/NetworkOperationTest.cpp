// NetworkOperation against the sign-in server stand-in over HTTPS with a
// test CA: results, time-outs, cancellation, bounds on bodies and downloads.
#include "NetworkOperation.h"
#include "NetworkOperationAsync.h"
#include "SignInServer.h"
#include "TestEnv.h"
#include "TestPki.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <memory>

// Runs NetworkOperation and its async wrapper against a local TLS server whose certificate comes
// from a CA made on the spot. SetUp makes the certificates, starts the server and writes the
// settings file that names the CA, in that order, because each step needs the result of the one
// before. A test first scripts the response with answer(), which leaves files in the server's
// folder, then starts an operation through post() or StartOperation(). Blocking calls can be
// checked on return; the others need the event loop turned, by waitFor() or a similar loop, before
// their status means anything.
class NetworkOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set in the developer's or build machine's environment could otherwise take the
        // requests meant for the loopback server.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
        const QString pki = TestEnv::root() + "/pki";
        ca = TestPki::make(pki, "tls-ca", TestPki::CertProfile({"CN", "Operation Test CA"}, true));
        TestPki::CertProfile profile({"CN", "127.0.0.1"});
        profile.extendedUsage = "serverAuth";
        // TLS clients that connect by address look for an IP entry among the alternative names;
        // the common name alone would not do for a current client.
        profile.subjectAltName = "IP:127.0.0.1";
        const TestPki::Identity certificate = TestPki::make(pki, "tls-server", profile, &ca);
        folder = TestEnv::root() + "/server";
        QDir().mkpath(folder);
        server = std::make_unique<SignInServer>(folder.toStdString());
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->startTls(certificate.chainPath.toStdString(), certificate.keyPath.toStdString()));
        trustCa(true);
    }
    // Rewrites the whole settings file, so false removes the CA path rather than leaving an older
    // one behind. A test that wants another setting than SetUp's calls this before it creates its
    // operation.
    void trustCa(bool on) {
        TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/Quillary/suite.ini",
                           on ? "[Network]\nTlsCABundle=" + ca.certPath.toUtf8() + "\n" : QByteArray("[Network]\n"));
    }
    // The validation route answers with status and body, sent as delivery says.
    void answer(const QByteArray& status, const QByteArray& body, const QByteArray& delivery = {}) {
        // All three files are rewritten on every call, so a status or delivery from an earlier
        // table row cannot leak into the next one; leaving out delivery empties that file.
        TestEnv::writeFile(folder + "/validate.status", status);
        TestEnv::writeFile(folder + "/validate.body", body);
        TestEnv::writeFile(folder + "/validate.delivery", delivery);
    }
    NetworkRequest request() const {
        NetworkRequest r;
        r.url = QString::fromStdString(server->tlsBaseUrl()) + "/authentication/v1/validate";
        return r;
    }
    // The body and its buffer are fixture members, not locals, because with wait false execute()
    // returns while the request is still under way, and the device has to outlive this call.
    NetworkReply* post(NetworkOperation& op, int timeoutMs, bool wait) {
        data = "a=1";
        device = std::make_unique<QBuffer>(&data);
        return op.execute(request(), "POST", device.get(), timeoutMs, wait);
    }
    // Status -1 means not finished yet; 0 is success, 1 an error and 2 a cancellation or time-out.
    // Events are processed here because replies, timers and aborts arrive through this thread's
    // event loop. Running out of time is not reported, so callers must check the status
    // afterwards.
    static void waitFor(NetworkOperation& op, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (op.status() == -1 && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    TestPki::Identity ca;
    QString folder;
    std::unique_ptr<SignInServer> server;
    // Declared before device, which points into it: members are destroyed in reverse order, so the
    // buffer goes first.
    QByteArray data;
    std::unique_ptr<QBuffer> device;
};

TEST_F(NetworkOperationTest, ABlockingPostGivesTheWholeReply) {
    // A chunked response carries no total length up front, so the end of the body has to be found
    // in another way than for a plain one.
    const struct {
        QByteArray delivery;
    } table[] = {{""}, {"chunked"}};
    for (const auto& row : table) {
        // More than 20000 bytes, so a reply that handed over just its first piece would fail the
        // comparison.
        const QByteArray body = "{\"scope\":\"data:read\",\"long\":\"" + QByteArray(20000, 'y') + "\"}";
        answer("200", body, row.delivery);
        NetworkOperation op;
        NetworkReply* reply = post(op, 30000, true);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(op.status(), 0) << op.errorText().toStdString();
        EXPECT_EQ(reply->httpStatus(), 200);
        EXPECT_EQ(reply->reasonPhrase(), "OK");
        EXPECT_EQ(reply->readAll(), body) << row.delivery.constData();
    }
}

TEST_F(NetworkOperationTest, HttpFailuresAreDescribed) {
    answer("401", "{\"error\":\"invalid_token\"}");
    NetworkOperation op;
    NetworkReply* reply = post(op, 30000, true);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(op.status(), 1);
    // 204 is Qt's number for AuthenticationRequiredError, the error Qt gives for HTTP 401. The two
    // blanks after the Mvs reason phrase enclose an empty value. The text is compared whole, so a
    // change to its wording or spacing fails here.
    EXPECT_EQ(op.errorText(), "NetworkError code: 204 Http status code: 401 Http reason phrase: Unauthorized Mvs reason "
                              "phrase:  OAuth error: No error");
    EXPECT_EQ(reply->error(), QNetworkReply::AuthenticationRequiredError);
}

TEST_F(NetworkOperationTest, AnUntrustedServerCertificateIsRefused) {
    trustCa(false);
    answer("200", "{}");
    NetworkOperation op;
    NetworkReply* reply = post(op, 30000, true);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(op.status(), 1);
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError) << reply->errorString().toStdString();
    // The handshake fails before any HTTP is exchanged, so there is no status line to read and the
    // status stays 0.
    EXPECT_EQ(reply->httpStatus(), 0);
}

// The stalled body keeps the first reply running for as long as the test needs. The second
// execute() must return null without disturbing it, and the abort then shows that the operation
// still controls the first reply.
TEST_F(NetworkOperationTest, ExecuteWhileAReplyRunsGivesNoneAndLeavesItAlone) {
    answer("200", "{\"scope\":\"data:read\"}", "stall");
    NetworkOperation op;
    NetworkReply* first = post(op, 0, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(post(op, 0, false), nullptr);
    EXPECT_TRUE(first->isRunning());
    // The timer fires inside waitFor(), which turns the event loop; the abort therefore reaches an
    // operation that is already waiting for its body.
    QTimer::singleShot(300, &op, &NetworkOperation::AbortOperation);
    waitFor(op, 10000);
    EXPECT_EQ(op.status(), 2);
    EXPECT_EQ(op.errorText(), "Operation was canceled. Canceled by caller.");
}

TEST_F(NetworkOperationTest, TheTimeOutEndsAStalledBody) {
    answer("200", "{\"scope\":\"data:read\",\"more\":\"zzzzzzzzzzzzzzzz\"}", "stall");
    NetworkOperation op;
    QElapsedTimer clock;
    clock.start();
    ASSERT_NE(post(op, 500, true), nullptr);
    // The limit is 500 ms; the tenfold margin allows for slow machines while still catching a wait
    // that ignores the limit.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(op.status(), 2);
    // A time-out shares status 2 with a cancellation by the caller, so the last sentence of the
    // text is what tells them apart.
    EXPECT_EQ(op.errorText(), "Operation was canceled. Timed out.");
}

TEST_F(NetworkOperationTest, TheCancelSourceCancels) {
    answer("200", "{}", "stall");
    auto cancel = std::make_shared<ICancelController>();
    NetworkOperation op(cancel);
    // The timer runs on the same thread that post() blocks, so it can fire only because the
    // blocking wait processes events. A wait that did not would hold up the cancellation too.
    QTimer::singleShot(200, cancel.get(), [cancel] { emit cancel->Canceled(); });
    ASSERT_NE(post(op, 30000, true), nullptr);
    EXPECT_EQ(op.status(), 2);
    EXPECT_EQ(op.errorText(), "Operation was canceled. Canceled by caller.");
}

TEST_F(NetworkOperationTest, HugeAndEndlessBodiesEndWithAnError) {
    const struct {
        QByteArray body, delivery;
    } table[] = {{QByteArray(NetworkReply::MaxBodyBytes + 1, 'h'), ""}, {"{}", "endless"}};
    for (const auto& row : table) {
        answer("200", row.body, row.delivery);
        NetworkOperation op;
        QElapsedTimer clock;
        clock.start();
        NetworkReply* reply = post(op, 30000, true);
        ASSERT_NE(reply, nullptr);
        // Below the 30000 ms time-out passed to post(), so an endless body that was ended by the
        // time-out instead of the size bound fails here, as it would on the status, which would be
        // 2.
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(op.status(), 1) << row.delivery.constData();
        EXPECT_TRUE(reply->errorString().contains("longer than")) << reply->errorString().toStdString();
    }
}

TEST_F(NetworkOperationTest, DeletingARunningOperationAbortsIt) {
    answer("200", "{}", "stall");
    QElapsedTimer clock;
    clock.start();
    {
        NetworkOperation op;
        ASSERT_NE(post(op, 0, false), nullptr);
        // Gives the request a chance to get going, so that the destructor meets a live transfer
        // rather than one that has not begun.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    }
    // The destructor must not wait for the stalled body to end.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(NetworkOperationTest, DownloadsReplaceTheFileWhole) {
    const QString target = TestEnv::root() + "/downloads/file.bin";
    QDir().mkpath(TestEnv::root() + "/downloads");
    const struct {
        QByteArray delivery;
        bool readOnlyTarget;
    } table[] = {{"", false}, {"chunked", false}, {"", true}, {"chunked", true}};
    for (const auto& row : table) {
        // The delivery is part of the payload, so the second row cannot pass on the file left by
        // the first; the read-only rows start from "old" for the same reason.
        const QByteArray body = "payload-" + row.delivery + QByteArray(3000, 'p');
        answer("200", body, row.delivery);
        if (row.readOnlyTarget) {
            TestEnv::writeFile(target, "old");
            QFile::setPermissions(target, QFile::ReadOwner);
        }
        NetworkOperation op;
        op.StartOperation(request(), target, nullptr);
        waitFor(op, 10000);
        EXPECT_EQ(op.status(), 0) << row.delivery.constData() << " " << op.errorText().toStdString();
        EXPECT_EQ(TestEnv::readFile(target), body) << row.delivery.constData();
        EXPECT_FALSE(QFile::exists(target + ".mvdownload"));
    }
}

// A link left where the temporary file goes (the download folder may be
// shared) is replaced, never written through.
TEST_F(NetworkOperationTest, ALinkPlantedAsTheTemporaryFileIsNotWrittenThrough) {
    // Hides the fixture's folder inside this test; answer() still writes to the server's own.
    const QString folder = TestEnv::root() + "/shared-downloads";
    QDir().mkpath(folder);
    const QString target = folder + "/file.bin";
    const QString victim = TestEnv::root() + "/victim.txt";
    ASSERT_TRUE(TestEnv::writeFile(victim, "keep me"));
    // The link sits at the exact name the download uses for its temporary file, the target's name
    // plus ".mvdownload".
    ASSERT_TRUE(QFile::link(victim, target + ".mvdownload"));
    const QByteArray body = "payload" + QByteArray(5000, 'q');
    answer("200", body);
    NetworkOperation op;
    op.StartOperation(request(), target, nullptr);
    waitFor(op, 10000);
    EXPECT_EQ(op.status(), 0) << op.errorText().toStdString();
    EXPECT_EQ(TestEnv::readFile(target), body);
    EXPECT_EQ(TestEnv::readFile(victim), "keep me");
    // Needed besides the content check: had the link been written through and then renamed to the
    // target, reading the target would follow it and still give the right body.
    EXPECT_FALSE(QFileInfo(target).isSymLink());
}

TEST_F(NetworkOperationTest, AFailedDownloadLeavesNoTemporaryFile) {
    const QString target = TestEnv::root() + "/file.bin";
    // The error response has a body of its own, which must not end up in the target.
    answer("404", "nothing here");
    NetworkOperation op;
    op.StartOperation(request(), target, nullptr);
    waitFor(op, 10000);
    EXPECT_EQ(op.status(), 1);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(target + ".mvdownload"));
}

TEST_F(NetworkOperationTest, TheAsyncWrapperHandsOverTheReply) {
    answer("200", "{\"scope\":\"async\"}");
    NetworkOperationAsync async;
    NetworkReply* got = nullptr;
    QObject::connect(&async, &NetworkOperationAsync::RequestFinished, [&](NetworkReply* reply) { got = reply; });
    async.StartOperation(request(), "POST", "a=1", 30000);
    QElapsedTimer clock;
    clock.start();
    while (!got && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_NE(got, nullptr);
    // The receiver of RequestFinished owns the reply and has to delete it; the null check comes
    // first so that ownership is taken of a real reply.
    std::unique_ptr<NetworkReply> owned(got);
    EXPECT_EQ(async.status(), 0);
    EXPECT_EQ(owned->readAll(), "{\"scope\":\"async\"}");
}
