// The proxy program run for real with command lines it cannot act on: each
// ends with its exit code and a log line, and nothing crashes.
#include "FileCopy.h"
#include "IPCMessageHandler.h"
#include "Logging.h"
#include "MvQuillaryIPCServer.h"

#include "roots/KnownFolders.h"

#include "LaunchAsUserSupport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace {

QString proxy() { return TestEnv::binDir() + "/MvQuillarySvcProxy"; }
QString logFolder() { return TestEnv::root() + "/svclog"; }
QByteArray proxyLog() { return TestEnv::readFile(logFolder() + "/MvQuillarySvcProxy.log"); }
QByteArray defaultLog() { return TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillarySvcProxy.log"); }

QStringList items(const QString& action, const QStringList& rest = {}) {
    return QStringList{"4242", logFolder(), "2", action, "SKERROW:HOST-joe"} + rest;
}

struct BadLine {
    const char* name;
    QStringList items;
    bool inServiceLog;  // else in the user's default log folder
    const char* line;   // null: nothing is logged anywhere
};
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class ProxyProgramBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ProxyProgramBadLine, EndsWithMinusOneAndALogLine) {
    const TestEnv::ProcessResult r = TestEnv::run(proxy(), GetParam().items, 30000);
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 255) << r.err.constData();  // -1
    const QByteArray log = GetParam().inServiceLog ? proxyLog() : defaultLog();
    if (!GetParam().line) {
        // A wrong number of items: the log is not even started.
        EXPECT_TRUE(defaultLog().isEmpty()) << defaultLog().constData();
        EXPECT_TRUE(proxyLog().isEmpty());
        return;
    }
    EXPECT_TRUE(log.contains(GetParam().line)) << log.constData();
    if (!GetParam().inServiceLog) {
        EXPECT_TRUE(proxyLog().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyProgramBadLine,
    ::testing::Values(
        BadLine{"None", {}, false, nullptr},
        BadLine{"Four", items("launchClient").mid(0, 4), false, nullptr},
        BadLine{"Seven", items("copy", {"0", "/a"}), false, nullptr},
        BadLine{"Eight", items("copy", {"0", "/a", "/b"}), false, nullptr},
        BadLine{"RelativeLogFolder", {"1", "log", "2", "launchClient", "A:b"}, false, "the log folder is not an absolute"},
        BadLine{"CapitalL", items("LaunchClient"), true, "MvQuillarySvcProxy: exited with no action"},
        BadLine{"InstallWithFiveItems", items("install"), true, "install needs the install program's file name"},
        BadLine{"CopyWithSixItems", items("copy", {"0"}), true, "copy needs the copy identifier"},
        BadLine{"InstallProgramOutsideItsFolder", items("install", {"../../bin/sh"}), true, "is not a file name"},
        BadLine{"CopyRelativePaths", items("copy", {"0", "a", "b", "CopyToShare"}), true,
                "the copy's source and target must be absolute file paths"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST(ProxyProgram, ALevelThatIsNoNumberIsTraceAndNoted) {
    // Without a service the proxy keeps trying to connect; the run is cut short.
    const TestEnv::ProcessResult r =
        TestEnv::run(proxy(), {"x", logFolder(), "abc", "launchClient", "A:b"}, 1500);
    EXPECT_FALSE(r.finished);
    const QByteArray log = proxyLog();
    EXPECT_TRUE(log.contains("MvQuillarySvcProxy: started - x, " + logFolder().toUtf8() + ", abc, launchClient, A:b"))
        << log.constData();
    EXPECT_TRUE(log.contains("the log level 'abc' is not a level; TRACE is used"));
    EXPECT_TRUE(log.contains("the service's process id 'x' is not a process id"));
}

}  // namespace

namespace {

// The service's side of "MvQuillaryProxyEventServer" on a thread of its own:
// records each message and answers with it and `Status` "SUCCESS".
class Recorder : public IPCMessageHandler {
public:
    void processIPCMessage(const QVariantMap& message, QVariantMap& result) override {
        QMutexLocker lock(&mutex);
        messages << message;
        result = message;
        result.insert("Status", "SUCCESS");
    }
    QList<QVariantMap> taken() {
        QMutexLocker lock(&mutex);
        return messages;
    }
    QMutex mutex;
    QList<QVariantMap> messages;
};

class EventServer {
public:
    EventServer() : server("MvQuillaryProxyEventServer", "MVQUILLARYSVC_1", "1", &recorder, true, false) {
        // Answers come from the server's thread, so a test may block its own meanwhile.
        recorder.moveToThread(&thread);
        server.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &server, &MvQuillaryIPCServer::start);
        QObject::connect(&server, &MvQuillaryIPCServer::finished, &thread, &QThread::quit, Qt::DirectConnection);
        thread.start();
        for (int i = 0; i < 3000 && !server.isListening(); ++i) QThread::msleep(10);
    }
    ~EventServer() {
        QMetaObject::invokeMethod(&server, "close", Qt::QueuedConnection);
        thread.wait(30000);
    }
    Recorder recorder;
    MvQuillaryIPCServer server;
    QThread thread;
};

}  // namespace

TEST(ProxyProgram, WaitsForTheServiceAndActsOnceItIsThere) {
    QProcess proxyProcess;
    const QString source = TestEnv::root() + "/missing.bin";
    proxyProcess.start(proxy(), items("copy", {"9", source, TestEnv::root() + "/t.bin", "CopyFromShare"}));
    ASSERT_TRUE(proxyProcess.waitForStarted(30000));
    EXPECT_FALSE(proxyProcess.waitForFinished(2500));  // no service yet: it keeps trying
    EventServer service;
    ASSERT_TRUE(service.server.isListening());
    ASSERT_TRUE(proxyProcess.waitForFinished(20000));
    EXPECT_EQ(proxyProcess.exitCode(), 0);
    const QList<QVariantMap> messages = service.recorder.taken();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).value("Signal").toString(), "sourceNotFound");
    EXPECT_EQ(messages.at(0).value("_MESSAGE").toString(), "COPYFROMSHARE");
    EXPECT_EQ(messages.at(0).value("ID").toString(), "9");
    EXPECT_TRUE(proxyLog().contains("MvQuillarySvcProxy: exited"));
}

TEST(ProxyProgram, ACopyWhoseServiceWentAwayEndsWithAResumableTrailer) {
    const QString source = TestEnv::root() + "/big.bin";
    const qint64 total = 48 * 1024 * 1024;
    QByteArray bytes(total, '\0');
    for (qint64 i = 0; i < total; i += 4096) bytes[i] = static_cast<char>(i / 4096);
    ASSERT_TRUE(TestEnv::writeFile(source, bytes));
    const QString target = TestEnv::root() + "/share/big.bin";
    auto service = std::make_unique<EventServer>();
    QProcess proxyProcess;
    proxyProcess.start(proxy(), items("copy", {"0", source, target, "CopyToShare"}));
    ASSERT_TRUE(proxyProcess.waitForStarted(30000));
    auto trailer = [&target] {
        const QByteArray partial = TestEnv::readFile(target + ".partial");
        return partial.size() == total + 8 ? FileCopy::trailerValue(partial.right(8)) : qint64(0);
    };
    QDeadlineTimer deadline(60000);
    while (trailer() == 0 && !deadline.hasExpired()) QThread::usleep(500);
    // Held while the service goes away, then let go.
    ::kill(proxyProcess.processId(), SIGSTOP);
    service.reset();
    ::kill(proxyProcess.processId(), SIGCONT);
    ASSERT_TRUE(proxyProcess.waitForFinished(30000));
    EXPECT_EQ(proxyProcess.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(target));
    const QByteArray partial = TestEnv::readFile(target + ".partial");
    ASSERT_EQ(partial.size(), total + 8);
    const qint64 copied = FileCopy::trailerValue(partial.right(8));
    EXPECT_GT(copied, 0);
    EXPECT_LT(copied, total);
    EXPECT_TRUE(partial.left(copied) == bytes.left(copied));
    EXPECT_TRUE(proxyLog().contains("MvQuillarySvcProxy: exited"));
}

TEST(ProxyProgram, NeverSpeaksToAServerOfAnotherAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the impostor server runs as nobody";
    if (QStandardPaths::findExecutable("socat").isEmpty()) GTEST_SKIP() << "needs socat";
    // Another account's server under the service's name (a run folder anyone may write).
    ::chmod(QFile::encodeName(QFileInfo(TestEnv::root()).absolutePath()).constData(), 0711);
    ::chmod(QFile::encodeName(TestEnv::root()).constData(), 0711);
    const QString run = KnownFolders::runFolder();
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 01777);
    const QString shared = TestEnv::root() + "/shared";
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    const QString captured = shared + "/captured";
    QProcess impostor;
    impostor.start("runuser", {"-u", "nobody", "--", "socat", "-u",
                               "UNIX-LISTEN:" + run + "/MvQuillaryProxyEventServer,mode=777",
                               "OPEN:" + captured + ",creat"});
    ASSERT_TRUE(impostor.waitForStarted(30000));
    ASSERT_TRUE(LaunchAsUserSupport::waitFor([&run] { return QFile::exists(run + "/MvQuillaryProxyEventServer"); }, 30000));

    QProcess proxyProcess;
    proxyProcess.start(proxy(), items("copy", {"0", TestEnv::root() + "/missing", TestEnv::root() + "/t", "CopyToShare"}));
    ASSERT_TRUE(proxyProcess.waitForStarted(30000));
    EXPECT_FALSE(proxyProcess.waitForFinished(3000));  // it keeps looking for the real service
    impostor.kill();
    impostor.waitForFinished(30000);
    EXPECT_TRUE(TestEnv::readFile(captured).isEmpty());
    // Once the service's own server is there, the proxy acts.
    EventServer service;
    ASSERT_TRUE(service.server.isListening());
    ASSERT_TRUE(proxyProcess.waitForFinished(30000));
    EXPECT_EQ(proxyProcess.exitCode(), 0);
    ASSERT_EQ(service.recorder.taken().size(), 1);
    EXPECT_EQ(service.recorder.taken().at(0).value("Signal").toString(), "sourceNotFound");
    EXPECT_TRUE(proxyLog().contains("the server's account (uid 65534) is neither root nor this user's"))
        << proxyLog().constData();
}

TEST(ProxyProgram, ACopyOntoAFullVolumeFailsAndNeverCompletes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the full volume is a small tmpfs in a mount namespace";
    const QString source = TestEnv::root() + "/package.bin";
    QByteArray bytes(2 * 1024 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(TestEnv::writeFile(source, bytes));
    const QString volume = TestEnv::root() + "/small";
    QDir().mkpath(volume);
    EventServer service;
    // The reservation fits (sparse), the data does not: writes come up short.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=512k tmpfs \"$1\" || exit 99; shift; \"$@\"; rc=$?; "
        "ls -l %1 > %1.listing; exit $rc").arg(volume);
    QProcess run;
    run.start("unshare", QStringList{"-m", "--propagation", "private", "bash", "-c", script, "bash", volume, proxy()} +
                             items("copy", {"0", source, volume + "/package.bin", "CopyToShare"}));
    ASSERT_TRUE(run.waitForFinished(60000));
    if (run.exitCode() == 99) GTEST_SKIP() << "no tmpfs mount in a mount namespace here";
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
    const QList<QVariantMap> finished = [&] {
        QList<QVariantMap> found;
        for (const QVariantMap& m : service.recorder.taken())
            if (m.value("Signal").toString() == "copyFinished") found << m;
        return found;
    }();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.at(0).value("succeeded").toBool());
    EXPECT_TRUE(proxyLog().contains("FileCopy::copy: writing the partial file failed")) << proxyLog().constData();
    const QByteArray listing = TestEnv::readFile(volume + ".listing");
    EXPECT_TRUE(listing.contains("package.bin.partial")) << listing.constData();
    EXPECT_FALSE(listing.contains("package.bin\n")) << listing.constData();
}
