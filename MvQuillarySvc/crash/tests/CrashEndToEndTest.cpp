// The service program itself crashing on the diagnostic request "TEST_CRASH".
#include "FWXWrapper.h"

#include "LaunchAsUserSupport.h"
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "roots/KnownFolders.h"

#include "SenderRuns.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <signal.h>

using namespace LaunchAsUserSupport;

namespace {

QString serviceProgram() { return TestEnv::binDir() + "/MvQuillarySvc"; }

// Tells whether the service accepts connections yet, by opening one to its request socket and
// dropping it at once. A refused or missing socket reads as false, so the function can be polled
// during startup.
bool listening() {
    QLocalSocket probe;
    probe.connectToServer(KnownFolders::runFolder() + "/QuillaryServiceRequestManager");
    const bool ok = probe.waitForConnected(1000);
    probe.abort();
    return ok;
}

// The counters are kept by file version, so this reads the version from the very program the test
// starts.
uint32_t counter(const QString& name) {
    return CrashReportContext::readCounter(MvQuillaryUtil::GetFileVersion(serviceProgram()), name);
}

QVariantMap request(const QString& name, const QVariantMap& more = {}) {
    QVariantMap message{{"_REQUEST", name},
                        {"_APPID", "SKERROW"},
                        {"_USERID", PeerIdentity::userIdOfUid(geteuid())},
                        {"_VERSION", "1.0.0.0"}};
    // insert() replaces a key that is already there, so an entry of more overrides a default such
    // as "_VERSION".
    for (auto it = more.begin(); it != more.end(); ++it) message.insert(it.key(), it.value());
    return message;
}

// A crash needs the reporter run of main (FWXWrapper::runReporterIfAsked):
// asked with a wrong reporter command line, it ends at once with 2. A
// program without it starts the service instead, which is ended here.
bool mainRunsTheReporter() {
    // The switch without its five arguments makes runReporter() return 2 before it counts
    // anything, so the probe does not disturb the counters.
    const pid_t probe = spawn(serviceProgram(), {FWXWrapper::kReporterSwitch});
    if (probe == 0) return false;
    int status = waitStatus(probe, 10000);
    // A result of -1 is taken to mean that the program is still running, as a service would; it is
    // killed and then reaped so that no child is left over.
    if (status == -1) {
        kill(probe, SIGKILL);
        waitStatus(probe);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 2;
}

}  // namespace

// Follows one crash through real processes: a client registers and asks for the crash, the service
// dies, the reporter counts and the sender gets the dump. That leaves 1 start, 1 crash and 0 clean
// closes; after a second, orderly run the figures are 2, 1 and 1.
TEST(CrashEndToEndTest, TestCrashLeavesADumpCountsAndOneReportAndTheServiceStartsAgain) {
    // Without the reporter a crash reports nothing: that is the fault this test guards.
    ASSERT_TRUE(mainRunsTheReporter()) << "the service program's main does not run the crash reporter";
    ASSERT_FALSE(MvQuillaryUtil::GetFileVersion(serviceProgram()).isEmpty());
    openRoot();
    ASSERT_TRUE(trustDevCertificate());
    writeSessions(UserInfo::currentUserName());  // the registering client's own account
    sharedFolder(QFileInfo(runsFile()).absolutePath().mid(TestEnv::root().size() + 1));
    // Has to be set before the spawn, since the service inherits its environment at that moment.
    setenv("SK_ENABLE_TEST_CRASH", "1", 1);

    const pid_t service = spawn(serviceProgram(), {});
    ASSERT_NE(service, 0);
    // The second condition ends the wait early when the service dies during startup; the
    // connection check below then fails.
    ASSERT_TRUE(waitFor([&] { return listening() || waitpid(service, nullptr, WNOHANG) != 0; }));
    {
        MvQuillaryIPCClient client("QuillaryServiceRequestManager", "MVQUILLARYSVC_1", "1", nullptr, false, false, false);
        client.connectToServer();
        ASSERT_TRUE(client.isConnected());
        const QString ini = TestEnv::root() + "/client.ini";
        ASSERT_TRUE(TestEnv::writeFile(ini, "[General]\n"));
        // This registration gives the context its user and locale. Without a user the reporter
        // would stop after counting, and "de_DE" is what shows up as locale id 1031 further down.
        QVariantMap registration = request("REGISTER", {{"_APPINIPATH", ini}, {"_LOCALE", "de_DE"}}), reply;
        ASSERT_TRUE(client.send("SKERROW", registration, reply));
        ASSERT_EQ(reply.value("Status").toString(), "SUCCESS") << reply.value("ErrorString").toString().toStdString();
        client.setSendTimeout(10000);
        QVariantMap crash = request("TEST_CRASH");
        client.send("SKERROW", crash, reply);  // no reply: the service is gone
    }
    // The wait spans the dump and the reporter's run, because the crashed process ends only after
    // them. The counters can therefore be read right away.
    const int status = waitStatus(service, 90000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    EXPECT_TRUE(TestEnv::readFile(FWXWrapper::dumpFilePath()).contains("signal: 6 (SIGABRT)"));
    EXPECT_EQ(counter(CrashReportContext::kSessionStartCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kCrashCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kSessionCleanCloseCount), 0u);
    // The sender runs in a process of its own and may start after the service has ended, so its
    // record has to be waited for.
    ASSERT_TRUE(waitFor([] { return !senderRuns().isEmpty(); })) << "the sender never ran";
    ASSERT_EQ(senderRuns().size(), 1);
    QStringList args;
    for (const QJsonValue& v : senderRuns().at(0).value("arguments").toArray()) args << v.toString();
    // The sender got its own copy of the dump and read all of it.
    EXPECT_EQ(args.value(args.indexOf("/DMP") + 1), FWXWrapper::userDumpFilePath(geteuid()));
    const QByteArray dump = TestEnv::readFile(FWXWrapper::dumpFilePath());
    EXPECT_TRUE(senderRuns().at(0).value("dumpReadable").toBool());
    EXPECT_EQ(senderRuns().at(0).value("dumpSha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex()));
    // For a missing option indexOf() gives -1, and value(0) is then the first argument, which does
    // not equal the expected value, so the check fails as it should.
    EXPECT_EQ(args.value(args.indexOf("/APPLOCALEID") + 1), "1031");
    EXPECT_EQ(args.value(args.indexOf("/COUNT") + 1), "1");
    EXPECT_EQ(args.value(args.indexOf("/ZELTOKEN") + 1), TestEnv::binDir() + "/Zel/zelconfig.xml");

    // Started again at once, it serves and ends cleanly.
    const pid_t again = spawn(serviceProgram(), {});
    ASSERT_NE(again, 0);
    ASSERT_TRUE(waitFor([&] { return listening() || waitpid(again, nullptr, WNOHANG) != 0; }));
    ASSERT_TRUE(listening());
    // The service has to turn SIGTERM into a normal exit: the context's destructor, which counts
    // the clean close, does not run when a signal kills the process.
    kill(again, SIGTERM);
    const int stopped = waitStatus(again, 90000);
    ASSERT_TRUE(WIFEXITED(stopped)) << stopped;
    EXPECT_EQ(counter(CrashReportContext::kSessionStartCount), 2u);
    // This one clean close belongs to the second run, as the first ended by a signal.
    EXPECT_EQ(counter(CrashReportContext::kSessionCleanCloseCount), 1u);
    EXPECT_EQ(counter(CrashReportContext::kCrashCount), 1u);
}
