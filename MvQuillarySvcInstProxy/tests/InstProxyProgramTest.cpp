// The install proxy run as a process against a request server of the
// service's name run by the test.
#include "IPCEndpoint.h"
#include "IPCMessageCodec.h"
#include "IPCStreamReader.h"
#include "IPCSettings.h"
#include "LaunchAsUserSupport.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "WinHelper.h"
#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LaunchAsUserSupport;

namespace {

// Split at the colon, this must come back in the requests as _APPID "SKERROW" and _USERID
// "host-user".
const QString kClient = QStringLiteral("SKERROW:host-user");

// What the server writes for one request: notifications and the answer in
// order; drop closes the connection instead.
struct Answer {
    QList<QVariantMap> objects;
    bool drop = false;
};

// "MvQuillaryRequestServer" on a thread of its own, answering packed requests
// with a script and keeping every request.
class RequestServer : public QThread {
public:
    // Waits up to 30 s (3000 times 10 ms) for the thread to listen, so that a proxy started
    // afterwards finds the server. If listening fails the flag stays false, which is why tests
    // assert listening() first.
    explicit RequestServer(std::function<Answer(const QVariantMap&, int)> script) : m_script(std::move(script)) {
        start();
        for (int i = 0; i < 3000 && !m_listening; ++i) QThread::msleep(10);
    }
    // The thread uses the members and whatever the script captured by reference, so it has to end
    // before they go. run() looks at the flag between its short waits.
    ~RequestServer() override {
        m_stop = true;
        wait(30000);
    }
    bool listening() const { return m_listening; }
    // Gives a copy taken under the lock, as the server thread may still be appending. Tests that
    // compare the whole list call it after the proxy has ended.
    QList<QVariantMap> requests() {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

protected:
    // The server and its sockets are created, used and deleted on this thread, with blocking waits
    // in place of an event loop. One connection is served until it closes, is dropped or the
    // server stops; further clients wait until then.
    void run() override {
        QLocalServer server;
        IPCEndpoint::prepareForListen(QStringLiteral("MvQuillaryRequestServer"));
        if (!IPCEndpoint::listen(server, QStringLiteral("MvQuillaryRequestServer"))) return;
        m_listening = true;
        while (!m_stop) {
            // The short timeout is what lets the thread notice m_stop while no client comes.
            if (!server.waitForNewConnection(50)) continue;
            QLocalSocket* socket = server.nextPendingConnection();
            // A new reader for each connection keeps the rest of a half-received message from
            // being joined to the next client's bytes.
            IPCStreamReader reader(IPCSettings::maxMessageBytes());
            bool open = true;
            while (!m_stop && open && socket->state() == QLocalSocket::ConnectedState) {
                if (!socket->waitForReadyRead(50)) continue;
                reader.append(socket->readAll());
                QByteArray unit;
                // One read may bring several messages or part of one, so units are taken until the
                // reader has no complete one left. A unit that cannot be decoded is neither kept
                // nor answered.
                while (open && reader.next(unit)) {
                    QString text;
                    QVariantMap request;
                    if (!IPCMessageCodec::fromWire(unit, text) || !MvQuillaryUtil::JsonToQVariantMap(text, request)) continue;
                    int index = 0;
                    {
                        // The lock covers just the list, not the script or the writing. The index
                        // counts from 0 over all connections of this server, so a script can tell
                        // the first request from later ones.
                        QMutexLocker lock(&m_mutex);
                        m_requests << request;
                        index = m_requests.size() - 1;
                    }
                    const Answer answer = m_script(request, index);
                    // The request is already in the list here, so a dropped one still counts in
                    // requests().
                    if (answer.drop) {
                        open = false;
                        break;
                    }
                    // Each object goes out as a message of its own, in list order, so a
                    // notification can be sent ahead of the answer.
                    for (const QVariantMap& object : answer.objects) {
                        QString json;
                        QByteArray bytes;
                        MvQuillaryUtil::QVariantToJson(QVariant(object), json);
                        IPCMessageCodec::toWire(json, true, bytes);
                        socket->write(bytes);
                        socket->flush();
                        socket->waitForBytesWritten(1000);
                    }
                }
            }
            socket->abort();
            // The server would otherwise keep the socket as its child until run() ends.
            delete socket;
        }
    }

private:
    std::function<Answer(const QVariantMap&, int)> m_script;
    // Set by the server thread and read by the test's thread; m_stop goes the other way, hence
    // both are atomic.
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_stop{false};
    // Guards m_requests, the one list both threads touch.
    QMutex m_mutex;
    QList<QVariantMap> m_requests;
};

QVariantMap reply(const QVariantMap& fields = {}) {
    // The request name is inserted last, so it wins over a field of the same name.
    QVariantMap r = fields;
    r.insert(QStringLiteral("_REQUEST"), QStringLiteral("INSTALLNEXT"));
    return r;
}

QVariantMap record(const QString& id, const QString& file, quint32 successCode = 0, const QString& options = QString()) {
    // Describes one install. The type is "InstallAny" unless a test overwrites INSTALLTYPE with
    // "Product"; the success code of 0 is the plain case where just exit status 0 is a success.
    return reply({{"ID", id}, {"INSTALLFILE", file}, {"INSTALLTYPE", "InstallAny"}, {"OPTIONS", options}, {"SUCCESSCODE", successCode}});
}

QString program() {
    return TestEnv::binDir() + QStringLiteral("/MvQuillarySvcInstProxy");
}

// The proxy logs every level (its per-user setting "LoggingLevel" 0).
void logEverything() {
    QSettings settings(KnownFolders::userAppData() + QStringLiteral("/Melverin/Melverin Quillary.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("LoggingLevel"), 0);
    // The proxy is another process and reads the file itself, so the value has to be on disk
    // before it starts.
    settings.sync();
}

QString proxyLogPath() {
    return Logging::defaultLogFolder() + QStringLiteral("/MvQuillarySvcInstProxy.log");
}

QString proxyLog() {
    // Read anew at each call, so the swap tests can poll it while the proxy is running.
    return QString::fromUtf8(TestEnv::readFile(proxyLogPath()));
}

// A package: the test helper, which records its arguments and exits with code.
QString makePackage(const QString& name, int code, const QString& signer = QStringLiteral("vendor")) {
    const QString path = TestEnv::root() + QStringLiteral("/packages/") + name;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(copyProgram(QStringLiteral("instproxy_package"), path));
    // The helper takes its exit status from this file next to it, and leaves its arguments in a
    // ".ran" file there when it runs.
    TestEnv::writeFile(path + QStringLiteral(".code"), QByteArray::number(code));
    // Any other signer name leaves the package unsigned, as "none" does below.
    if (signer == QStringLiteral("vendor")) EXPECT_TRUE(signAsVendor(path));
    return path;
}

}  // namespace

TEST(InstProxyProgramTest, AnEmptyQueueEndsTheProgramWithZero) {
    logEverything();
    // The first answer already says that nothing is left, so the proxy has to end after a single
    // request.
    RequestServer server([](const QVariantMap&, int) { return Answer{{reply({{"Status", "COMPLETED"}})}}; });
    ASSERT_TRUE(server.listening());
    const TestEnv::ProcessResult result = TestEnv::run(program(), {kClient}, 60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QVariantMap> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("_REQUEST").toString(), "INSTALLNEXT");
    EXPECT_EQ(requests[0].value("_PROTOCOL").toString(), "MVQUILLARYSVC_1");
    EXPECT_EQ(requests[0].value("_APPID").toString(), "SKERROW");
    EXPECT_EQ(requests[0].value("_USERID").toString(), "host-user");
    // There is no earlier install to report yet, so the first request carries no result.
    EXPECT_FALSE(requests[0].contains("ID"));
    const QString log = proxyLog();
    EXPECT_TRUE(log.contains("MvQuillarySvcInstProxy: started")) << log.toStdString();
    EXPECT_TRUE(log.contains("InstProxyIPCMgr::onRequestServerConnected"));
    EXPECT_TRUE(log.contains("Install::run: started"));
    EXPECT_TRUE(log.contains("MvQuillarySvcInstProxy: exited (0)"));
}

TEST(InstProxyProgramTest, EachRecordsResultGoesWithTheNextRequest) {
    logEverything();
    ASSERT_TRUE(trustDevCertificate());
    const QString ok3010 = makePackage("ok3010.exe", 3010 % 256);
    // Exit statuses keep 8 bits: 3010 comes back as 194; the success code is
    // set to what the package really returns.
    const QString zero = makePackage("zero.exe", 0);
    const QString fails = makePackage("fails.exe", 3);
    const QString unsigned_ = makePackage("unsigned.exe", 0, QStringLiteral("none"));
    // The five ways a record can end: A returns its success code 194; B returns 0 where 194 was
    // wanted; C fails with 3; D has no signature; E names a file that does not exist. A failed
    // record must not stop the ones after it.
    QList<QVariantMap> queue = {
        record("A", ok3010, 3010 % 256, "/quiet \"x y\""),
        record("B", zero, 194),
        record("C", fails),
        record("D", unsigned_),
        record("E", TestEnv::root() + "/packages/missing.exe"),
    };
    // Request 0 gets record A, request 1 brings A's result and gets B, and so on. The sixth
    // request brings E's result and is told that the queue is done.
    RequestServer server([&](const QVariantMap&, int index) {
        if (index < queue.size()) return Answer{{queue[index]}};
        return Answer{{reply({{"Status", "COMPLETED"}})}};
    });
    ASSERT_TRUE(server.listening());
    const TestEnv::ProcessResult result = TestEnv::run(program(), {kClient}, 120000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QVariantMap> requests = server.requests();
    ASSERT_EQ(requests.size(), 6);
    struct Expect {
        const char* id;
        qulonglong exitCode;
        QString errorString;  // empty: none sent
    };
    // C and E both report 3 for different reasons: C's package exits with it, while E never starts
    // and gets it for the missing file. The text follows from the number, so it is the same.
    const Expect expects[] = {
        {"A", 194, QString()},
        {"B", 1603, QStringLiteral("Fatal error during installation.\r\n")},
        {"C", 3, QStringLiteral("The system cannot find the path specified.\r\n")},
        {"D", 0x800B0100u, QStringLiteral("No signature was present in the subject.\r\n")},
        {"E", 3, QStringLiteral("The system cannot find the path specified.\r\n")},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expects[i].id);
        // The result of record i travels with request i + 1, as request 0 had nothing to report.
        const QVariantMap& r = requests[i + 1];
        EXPECT_EQ(r.value("ID").toString(), QString::fromLatin1(expects[i].id));
        EXPECT_EQ(r.value("EXITCODE").toULongLong(), expects[i].exitCode);
        // A's code is 194 and not 0, yet it sends no error text: whether an install failed is
        // decided by the success code, not by the number being 0.
        EXPECT_EQ(r.contains("ERRORSTRING"), !expects[i].errorString.isEmpty());
        EXPECT_EQ(r.value("ERRORSTRING").toString(), expects[i].errorString);
    }
    // The options string was split before the start, so the quotes around "x y" are gone from what
    // the package received.
    EXPECT_EQ(TestEnv::readFile(ok3010 + ".ran"), QByteArray("/quiet x y\n"));
    EXPECT_TRUE(QFileInfo::exists(zero + ".ran"));
    // No ".ran" file means that the unsigned package was not started at all, rather than started
    // and then reported as a failure.
    EXPECT_FALSE(QFileInfo::exists(unsigned_ + ".ran"));
    const QString log = proxyLog();
    // 2148204800 is 0x800B0100 in decimal, the same code that record D reports above.
    EXPECT_TRUE(log.contains("WinInstall::process: verifyCertificates failed (2148204800)")) << log.toStdString();
    EXPECT_TRUE(log.contains("WinInstall::process: File does not exist: "));
    EXPECT_TRUE(log.contains("Install::installNext next install id(A)"));
    EXPECT_TRUE(log.contains("Install::installFinished: Install finished for A, exitcode is 194"));
}

TEST(InstProxyProgramTest, AProductIsUnpackedAndItsSetupProgramRun) {
    logEverything();
    ASSERT_TRUE(trustDevCertificate());
    // The product archive holds its signed setup program.
    const QString content = TestEnv::root() + QStringLiteral("/content");
    ASSERT_TRUE(copyProgram(QStringLiteral("instproxy_package"), content + QStringLiteral("/Setup.exe")));
    ASSERT_TRUE(signAsVendor(content + QStringLiteral("/Setup.exe")));
    ASSERT_TRUE(TestEnv::writeFile(content + QStringLiteral("/Setup.exe.code"), "7"));
    const QString archive = TestEnv::root() + QStringLiteral("/packages/Product_2016_Setup.tar");
    QDir().mkpath(QFileInfo(archive).absolutePath());
    const TestEnv::ProcessResult tar = TestEnv::run(QStringLiteral("tar"), {"-cf", archive, "-C", content, "."});
    ASSERT_EQ(tar.exitCode, 0) << tar.err.toStdString();
    // Signed after tar has written it, as a signature made over other bytes would not match. The
    // archive and the setup program inside are signed separately.
    ASSERT_TRUE(signAsVendor(archive));
    // The options "/s" are meant for the setup program in the archive, which the ".ran" check
    // below confirms.
    QVariantMap product = record("P", archive, 0, "/s");
    product.insert("INSTALLTYPE", "Product");
    RequestServer server([&](const QVariantMap&, int index) {
        if (index == 0) return Answer{{product}};
        return Answer{{reply({{"Status", "COMPLETED"}})}};
    });
    ASSERT_TRUE(server.listening());
    const TestEnv::ProcessResult result = TestEnv::run(program(), {kClient}, 60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QVariantMap> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The setup program's own failure is reported, not hidden as 0.
    EXPECT_EQ(requests[1].value("EXITCODE").toULongLong(), 7u);
    EXPECT_TRUE(requests[1].contains("ERRORSTRING"));
    // The folder is named after the archive without its "_Setup.tar" ending:
    // Product_2016_Setup.tar unpacks to Product_2016.
    const QString unpacked = KnownFolders::systemDrive() + QStringLiteral("/Melverin/Product_2016/Setup.exe");
    EXPECT_EQ(TestEnv::readFile(unpacked + QStringLiteral(".ran")), QByteArray("/s\n"));
    EXPECT_TRUE(proxyLog().contains(QStringLiteral("winInstall: installProduct - ")));
}

TEST(InstProxyProgramTest, AProductThatCannotBeUnpackedRunsNothing) {
    logEverything();
    ASSERT_TRUE(trustDevCertificate());
    // A signed file that is no archive; the product's folder still holds a
    // signed setup program from before.
    const QString archive = makePackage(QStringLiteral("Broken_Setup.tar"), 0);
    const QString stale = KnownFolders::systemDrive() + QStringLiteral("/Melverin/Broken/Setup.exe");
    ASSERT_TRUE(copyProgram(QStringLiteral("instproxy_package"), stale));
    ASSERT_TRUE(signAsVendor(stale));
    // With status 0, running the old setup program would look like a successful install.
    ASSERT_TRUE(TestEnv::writeFile(stale + QStringLiteral(".code"), "0"));
    QVariantMap product = record("P", archive, 0, "/s");
    product.insert("INSTALLTYPE", "Product");
    RequestServer server([&](const QVariantMap&, int index) {
        if (index == 0) return Answer{{product}};
        return Answer{{reply({{"Status", "COMPLETED"}})}};
    });
    ASSERT_TRUE(server.listening());
    const TestEnv::ProcessResult result = TestEnv::run(program(), {kClient}, 60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QVariantMap> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // 1620 reports the failed unpacking; a 0 here would mean that the old setup program had been
    // run in its place.
    EXPECT_EQ(requests[1].value("EXITCODE").toULongLong(), 1620u);
    EXPECT_TRUE(requests[1].contains("ERRORSTRING"));
    EXPECT_FALSE(QFileInfo::exists(stale + QStringLiteral(".ran")));
    EXPECT_TRUE(proxyLog().contains(QStringLiteral("WinInstall::installProduct: unpacking failed: ")));
}

TEST(InstProxyProgramTest, ANotificationBeforeTheAnswerIsPassedOver) {
    RequestServer server([](const QVariantMap&, int) {
        // Both messages answer the same request. The first has _NOTIFICATION and no _REQUEST, so
        // the proxy has to go on reading until the one marked INSTALLNEXT comes.
        return Answer{{QVariantMap{{"_NOTIFICATION", "ASSETSTATECHANGED"}, {"ID", "X"}}, reply({{"Status", "COMPLETED"}})}};
    });
    ASSERT_TRUE(server.listening());
    const TestEnv::ProcessResult result = TestEnv::run(program(), {kClient}, 60000);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The notification's ID was not taken for a record.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(InstProxyProgramTest, FailuresOfTheServiceEndWithTheProxysOwnCodeAndText) {
    logEverything();
    struct Case {
        const char* what;
        Answer answer;
        const char* text;
    };
    // The two ways to fail once connected: an answer with an error status, whose code and text
    // must show up in the proxy's message, and a connection closed with no answer.
    const Case cases[] = {
        {"refused", Answer{{reply({{"Status", "ERROR"}, {"ID", "-2"}, {"ErrorCode", 11}, {"ErrorString", "not yours"}})}},
         "the service refused INSTALLNEXT: ErrorCode 11, not yours"},
        {"dropped", Answer{{}, true}, "the connection to the service went"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so each case starts with an empty request list, and the server of
        // the case before has given up the name by then.
        RequestServer server([&](const QVariantMap&, int) { return c.answer; });
        ASSERT_TRUE(server.listening());
        const TestEnv::ProcessResult result = TestEnv::run(program(), {kClient}, 60000);
        ASSERT_TRUE(result.finished);
        // Differs from the 255 of a bad command line, so a caller can tell the two apart.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(c.text)) << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith("MvQuillarySvcInstProxy: ")) << result.err.toStdString();
        // The log is not cleared between the cases, but their texts differ, so a line from the
        // first cannot satisfy the second.
        EXPECT_TRUE(proxyLog().contains(QLatin1String(c.text)));
        // The proxy does not ask again after a refusal or a lost connection.
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST(InstProxyProgramTest, WaitsForTheServiceAndNeverSpeaksToAnotherAccountsServer) {
    QProcess proxy;
    proxy.start(program(), {kClient});
    ASSERT_TRUE(proxy.waitForStarted(30000));
    EXPECT_FALSE(proxy.waitForFinished(2500));  // no service yet: it keeps trying
    // Listening as another account needs root; without it this part is skipped and just the
    // waiting is tested.
    if (::geteuid() == 0) {
        // A server of another account under the service's name.
        TestEnv::openRootToOthers();
        IPCEndpoint::prepareForListen(QStringLiteral("MvQuillaryRequestServer"));
        const QString path = IPCEndpoint::path(QStringLiteral("MvQuillaryRequestServer"));
        QFile::remove(path);
        // The run folder is root's: it is opened just long enough for the
        // other account to put its socket there.
        const QByteArray runFolder = QFile::encodeName(QFileInfo(path).absolutePath());
        ::chmod(runFolder.constData(), 0777);
        const int fd = TestEnv::listenAs(TestEnv::nobodyUid(), TestEnv::nobodyGid(), path);
        ::chmod(runFolder.constData(), 0755);
        ASSERT_GE(fd, 0);
        QByteArray heard;
        // Gives the proxy at least 4 s (40 times 100 ms) to find this server, longer than the time
        // it was watched waiting above.
        for (int i = 0; i < 40; ++i) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
            if (client >= 0) {
                // Leaves a proxy that would speak the time to send its request before the socket
                // is read. The client socket does not block, so silence gives -1 and adds nothing.
                QThread::msleep(300);
                char buffer[256];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n > 0) heard.append(buffer, n);
                ::close(client);
            }
            QThread::msleep(100);
        }
        ::close(fd);
        // Clears the name for the real server started below.
        QFile::remove(path);
        // Connecting is allowed, sending is not: the proxy may reach the socket but must not write
        // a byte to it.
        EXPECT_TRUE(heard.isEmpty());
        EXPECT_EQ(proxy.state(), QProcess::Running);
    }
    // The same process now has to find the right server and finish, so meeting the wrong one must
    // neither end it nor stop its retries.
    RequestServer server([](const QVariantMap&, int) { return Answer{{reply({{"Status", "COMPLETED"}})}}; });
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(proxy.waitForFinished(30000));
    EXPECT_EQ(proxy.exitCode(), 0);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(InstProxyProgramTest, ABadCommandLineIsRefusedWithMinusOne) {
    // No server runs here, and a proxy with a good command line would keep waiting for one. Ending
    // at all thus shows that the line is checked before any connection is tried.
    for (const QStringList& args : QList<QStringList>{{}, {"nocolon"}, {"a:b", "c"}, {":b"}}) {
        const TestEnv::ProcessResult result = TestEnv::run(program(), args, 30000);
        ASSERT_TRUE(result.finished);
        // The exit status keeps 8 bits, so -1 arrives as 255.
        EXPECT_EQ(result.exitCode, 255) << args.join(' ').toStdString();
        EXPECT_TRUE(result.err.startsWith("MvQuillarySvcInstProxy: ")) << result.err.toStdString();
    }
}

// A package checked in a folder another account (nobody) may write, and
// swapped there for that account's own package while the proxy waits for
// the installer gate: the installer program is handed a private copy of the
// checked content (a new 0700 folder of this account), never the swapped
// file. The copy goes after the install.
TEST(InstProxyProgramTest, APackageSwappedAfterItsCheckIsNotWhatGetsInstalled) {
    logEverything();
    ASSERT_TRUE(trustDevCertificate());
    // The installer program, found on the path.
    const QString bin = TestEnv::root() + QStringLiteral("/installer-bin");
    ASSERT_TRUE(copyProgram(QStringLiteral("instproxy_msiexec"), bin + QStringLiteral("/msiexec")));
    const QString drop = TestEnv::root() + QStringLiteral("/drop");
    ASSERT_TRUE(QDir().mkpath(drop));
    // nobody may pass through the test's folders to its own.
    for (QString at = TestEnv::root(); at.size() > 1 && at != QLatin1String("/tmp"); at = QFileInfo(at).absolutePath()) {
        struct stat st {};
        // Adds the right to pass through for everyone and keeps the other permission bits; 07777
        // masks off the file type that st_mode also holds.
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) ::chmod(QFile::encodeName(at).constData(), (st.st_mode & 07777) | 0111);
    }
    // Giving a folder to another account needs root's rights, so the test stops here without them.
    ASSERT_EQ(::chown(QFile::encodeName(drop).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    // Runs a command with nobody's user and group and no extra groups, so it can do no more than
    // that account could.
    const auto asNobody = [](const QStringList& command) {
        const TestEnv::ProcessResult r = TestEnv::run(
            "setpriv", QStringList{"--reuid=" + QString::number(TestEnv::nobodyUid()),
                                   "--regid=" + QString::number(TestEnv::nobodyGid()), "--clear-groups"} + command);
        return r.finished && r.exitCode == 0;
    };

    // Both suffixes go to msiexec but with different parameters, /i for one and /update for the
    // other, so each is tried.
    for (const char* suffix : {"msi", "msp"}) {
        SCOPED_TRACE(suffix);
        const QString package = drop + QStringLiteral("/update.") + QLatin1String(suffix);
        QFile::remove(package);
        QFile::remove(bin + QStringLiteral("/msiexec.got"));
        // checked() below looks for a line in this log; the one left by the first round would
        // satisfy it before the second package was checked.
        QFile::remove(proxyLogPath());
        ASSERT_TRUE(TestEnv::writeFile(package, "the checked package"));
        ASSERT_TRUE(signAsVendor(package));
        const QString planted = drop + QStringLiteral("/planted");
        // The path is handed to the shell as $0, so it needs no quoting inside the script. Nobody
        // creates the file and later moves it, as the swap has to be within that account's own
        // rights.
        ASSERT_TRUE(asNobody({"sh", "-c", "printf 'the planted package' > \"$0\"", planted}));

        // Another install holds the installer gate until the swap is done.
        WinHelper::MutexHandle gate = WinHelper::CreateMutexHelper(QStringLiteral("_MSIExecute"));
        ASSERT_TRUE(gate);
        RequestServer server([&](const QVariantMap&, int index) {
            if (index == 0) return Answer{{record("U", package)}};
            return Answer{{reply({{"Status", "COMPLETED"}})}};
        });
        ASSERT_TRUE(server.listening());
        QProcess proxy;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The proxy starts "msiexec" by its bare name, so the helper's folder has to come first on
        // the path.
        env.insert("PATH", bin + ":" + env.value("PATH"));
        proxy.setProcessEnvironment(env);
        proxy.start(program(), {kClient});
        ASSERT_TRUE(proxy.waitForStarted());
        // The check has read the package; the proxy now waits for the gate.
        const auto checked = [] { return proxyLog().contains(QStringLiteral("is signed.")); };
        // The log line is the sign that the check is over. Swapping earlier would have the planted
        // file checked and refused, which is not the case meant here. Gives up after 30 s (600
        // times 50 ms).
        for (int i = 0; i < 600 && !checked(); ++i) QThread::msleep(50);
        ASSERT_TRUE(checked()) << proxyLog().toStdString();
        // Leaves the proxy time to get from the log line to waiting at the gate.
        QThread::msleep(200);
        // A rename within the folder: the path now leads to another file, while the checked one is
        // no longer there.
        ASSERT_TRUE(asNobody({"mv", "-f", planted, package}));
        ASSERT_EQ(TestEnv::readFile(package), QByteArray("the planted package"));
        // From here on the proxy can install; the swap was confirmed by the line above.
        WinHelper::ReleaseMutexHelper(gate);
        gate.reset();

        ASSERT_TRUE(proxy.waitForFinished(60000));
        EXPECT_EQ(proxy.exitCode(), 0);
        const QList<QVariantMap> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].value("EXITCODE").toULongLong(), 0u) << proxyLog().toStdString();
        // The content the installer program was given: the checked text although the path held the
        // planted one by then.
        EXPECT_EQ(TestEnv::readFile(bin + QStringLiteral("/msiexec.got")), QByteArray("the checked package"));
        // Handed a copy in a private folder of this account, outside the drop.
        const QString ran = QString::fromUtf8(TestEnv::readFile(bin + QStringLiteral("/msiexec.ran")));
        EXPECT_FALSE(ran.contains(drop)) << ran.toStdString();
        // The copy keeps the file's name and suffix, on which the choice of the command depends.
        EXPECT_TRUE(ran.contains(QStringLiteral("/update.") + QLatin1String(suffix))) << ran.toStdString();
        // The helper's note of the folder's mode and owner: 700 keeps other accounts out of it.
        EXPECT_EQ(TestEnv::readFile(bin + QStringLiteral("/msiexec.folder")).trimmed(),
                  QByteArray("700 ") + QByteArray::number(::geteuid()));
        // The copy and its folder are gone.
        EXPECT_TRUE(QDir(KnownFolders::userTempFolder()).entryList({"instproxy-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

// A product archive checked in a folder nobody may write, swapped there for
// another archive whose setup program is signed too, while the proxy waits
// for the installer gate: the proxy unpacks the archive it checked (its
// setup program ends with 7), never the swapped one (9).
TEST(InstProxyProgramTest, AProductSwappedAfterItsCheckIsNotWhatGetsUnpacked) {
    logEverything();
    ASSERT_TRUE(trustDevCertificate());
    const QString drop = TestEnv::root() + QStringLiteral("/drop");
    ASSERT_TRUE(QDir().mkpath(drop));
    for (QString at = TestEnv::root(); at.size() > 1 && at != QLatin1String("/tmp"); at = QFileInfo(at).absolutePath()) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) ::chmod(QFile::encodeName(at).constData(), (st.st_mode & 07777) | 0111);
    }
    ASSERT_EQ(::chown(QFile::encodeName(drop).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    // Two archives, each with a signed setup program; only the first is signed itself.
    const auto makeArchive = [](const QString& archive, const char* code) {
        const QString content = TestEnv::root() + QStringLiteral("/content-") + QFileInfo(archive).fileName();
        EXPECT_TRUE(copyProgram(QStringLiteral("instproxy_package"), content + QStringLiteral("/Setup.exe")));
        EXPECT_TRUE(signAsVendor(content + QStringLiteral("/Setup.exe")));
        EXPECT_TRUE(TestEnv::writeFile(content + QStringLiteral("/Setup.exe.code"), code));
        EXPECT_EQ(TestEnv::run(QStringLiteral("tar"), {"-cf", archive, "-C", content, "."}).exitCode, 0);
    };
    const QString archive = drop + QStringLiteral("/Swapped_Setup.tar");
    const QString planted = drop + QStringLiteral("/planted.tar");
    makeArchive(archive, "7");
    ASSERT_TRUE(signAsVendor(archive));
    makeArchive(planted, "9");

    // Held from before the start, so the proxy checks the archive and then has to wait before it
    // can unpack.
    WinHelper::MutexHandle gate = WinHelper::CreateMutexHelper(QStringLiteral("_MSIExecute"));
    ASSERT_TRUE(gate);
    QVariantMap product = record("P", archive, 0, "/s");
    product.insert("INSTALLTYPE", "Product");
    RequestServer server([&](const QVariantMap&, int index) {
        if (index == 0) return Answer{{product}};
        return Answer{{reply({{"Status", "COMPLETED"}})}};
    });
    ASSERT_TRUE(server.listening());
    QProcess proxy;
    proxy.start(program(), {kClient});
    ASSERT_TRUE(proxy.waitForStarted());
    const auto checked = [] { return proxyLog().contains(QStringLiteral("is signed.")); };
    for (int i = 0; i < 600 && !checked(); ++i) QThread::msleep(50);
    ASSERT_TRUE(checked()) << proxyLog().toStdString();
    QThread::msleep(200);
    // Done as nobody, who owns the folder and may therefore replace a file in it that belongs to
    // another account.
    const TestEnv::ProcessResult mv = TestEnv::run(
        "setpriv", {"--reuid=" + QString::number(TestEnv::nobodyUid()), "--regid=" + QString::number(TestEnv::nobodyGid()),
                    "--clear-groups", "mv", "-f", planted, archive});
    ASSERT_EQ(mv.exitCode, 0) << mv.err.toStdString();
    WinHelper::ReleaseMutexHelper(gate);
    gate.reset();

    ASSERT_TRUE(proxy.waitForFinished(60000));
    EXPECT_EQ(proxy.exitCode(), 0);
    const QList<QVariantMap> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The exit status tells which archive was unpacked: 9 would be the swapped one. A signature
    // check on the setup program alone could not tell them apart, as both are signed.
    EXPECT_EQ(requests[1].value("EXITCODE").toULongLong(), 7u) << proxyLog().toStdString();
    const QString unpacked = KnownFolders::systemDrive() + QStringLiteral("/Melverin/Swapped/Setup.exe");
    // The unpacked folder itself must also hold the first archive's content, not just the reported
    // code.
    EXPECT_EQ(TestEnv::readFile(unpacked + QStringLiteral(".code")), QByteArray("7"));
}
