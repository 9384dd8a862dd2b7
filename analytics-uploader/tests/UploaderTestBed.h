/*
 * Builds a private world under TestEnv::root() for each test and drives two child processes in it.
 * SetUp makes the certificates, the settings file and the data folder. The test then calls
 * startEndpoint, which fills in port, and only after that upload, whose URL is built from port.
 * The two sides meet through files: answer() writes the control file the server is given, and
 * received() reads back the request log it is told to keep.
 */
#pragma once
// What the uploader's process tests share: a TLS test CA with a certificate
// for 127.0.0.1, the HTTPS endpoint stand-in (endpoint_server.py) with its
// record of every request, the suite settings that trust the CA, and the
// real TallyxDispatcher run as the test's account or as nobody.

#include "TestEnv.h"
#include "TestPki.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <grp.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace uploadertest {

// The condition is asked once more after the loop, so one that came true just at the deadline
// still counts. It must therefore give the same answer when called again.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QThread::msleep(20);
    return done();
}

// One request as the endpoint recorded it.
struct Received {
    QByteArray answer;  // "200", "500", "stall", "endless", ...
    QByteArray path;
    QByteArray contentType;
    QByteArray body;
};

struct RunResult {
    // It also stays -1 when the program could not be started or ended by a signal.
    int exitCode = -1;  // -1: did not end in time (killed)
    QByteArray out;
    qint64 elapsedMs = 0;
};

class UploaderBed : public ::testing::Test {
protected:
    void SetUp() override {
        const QString pki = TestEnv::root() + "/pki";
        tlsCa = TestPki::make(pki, "tls-ca", TestPki::CertProfile({"CN", "Tallyx Endpoint Test CA"}, true));
        TestPki::CertProfile server({"CN", "127.0.0.1"});
        server.extendedUsage = "serverAuth";
        // Clients connect to an address, not a host name, so the certificate must carry it as an
        // IP entry that matches the URL from endpoint().
        server.subjectAltName = "IP:127.0.0.1";
        tlsServer = TestPki::make(pki, "tls-server", server, &tlsCa);
        ::chmod(QFile::encodeName(tlsCa.certPath).constData(), 0644);
        // Must follow the making of the CA, whose path goes into the settings.
        writeSuite();
        folder = TestEnv::root() + "/analytics";
        QDir().mkpath(folder);
        // runUploader copies this process's environment, so a proxy set on the machine could
        // otherwise draw the requests away from 127.0.0.1.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    }

    void TearDown() override {
        // Tests that never start the endpoint pass through here too. The wait lets the killed
        // process be gone before the QProcess member is destroyed.
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    // suite.ini: the endpoint's CA, short time-outs and any more lines.
    void writeSuite(const QByteArray& more = {}) {
        const QString file = KnownFolders::commonAppData() + "/Melverin/Quillary/suite.ini";
        // The extra lines land after the [Analytics] keys, so a bare key belongs to that section
        // and a key of another section needs its own header.
        ASSERT_TRUE(TestEnv::writeFile(file, "[Network]\nTlsCABundle=" + tlsCa.certPath.toUtf8() +
                                                 "\nConnectTimeoutMs=5000\nTransferTimeoutMs=1000\n"
                                                 "[Analytics]\nUploadTimeoutMs=4000\n" + more));
        ::chmod(QFile::encodeName(file).constData(), 0644);
    }

    // ---- The endpoint

    void startEndpoint(const QByteArray& behaviour = "200") {
        // Written before the server starts, so its first request already finds an answer.
        answer(behaviour);
        const QString portFile = TestEnv::root() + "/endpoint.port";
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start("python3", {TestEnv::sourceDir() + "/analytics-uploader/tests/endpoint_server.py", "--cert",
                                 tlsServer.chainPath, "--key", tlsServer.keyPath, "--port-file", portFile, "--log",
                                 requestLog(), "--control", controlFile()});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(portFile); }, 20000)) << "the endpoint did not start";
        // The command line names no port; the number comes from the port file. Until this line
        // port is 0 and endpoint() gives no usable URL.
        port = TestEnv::readFile(portFile).trimmed().toUShort();
    }
    // What the endpoint answers from now on (see endpoint_server.py).
    void answer(const QByteArray& behaviour) { ASSERT_TRUE(TestEnv::writeFile(controlFile(), behaviour + "\n")); }
    QString endpoint() const { return QStringLiteral("https://127.0.0.1:%1/kxo/v1/analytics/upload").arg(port); }
    QString requestLog() const { return TestEnv::root() + "/endpoint-requests.log"; }
    QString controlFile() const { return TestEnv::root() + "/endpoint.control"; }

    std::vector<Received> received() const {
        std::vector<Received> all;
        const QByteArray log = TestEnv::readFile(requestLog());
        qsizetype at = 0;
        while (at < log.size()) {
            const qsizetype end = log.indexOf('\n', at);
            if (end < 0) break;
            const QList<QByteArray> fields = log.mid(at, end - at).split(' ');
            if (fields.size() < 4) break;
            // A record is "answer length path type", a newline, the body and one closing byte. The
            // length, not a newline, ends the body, so bodies may hold newlines. With "200 5 /u
            // t\nhello\n" the header ends at 10, the body is 11 to 15 and the next record starts
            // at 10 + 1 + 5 + 1 = 17.
            const qsizetype length = fields[1].toLongLong();
            all.push_back({fields[0], fields[2], fields[3], log.mid(end + 1, length)});
            at = end + 1 + length + 1;
        }
        return all;
    }
    std::multiset<QByteArray> bodies() const {
        // Ignores the order of arrival but keeps repeats, so a body sent twice counts twice.
        std::multiset<QByteArray> all;
        for (const Received& r : received()) all.insert(r.body);
        return all;
    }

    // ---- The uploader

    static QString program() { return TestEnv::binDir() + "/TallyxDispatcher"; }

    // Runs the uploader with arguments and waits at most timeoutMs. With
    // asNobody it runs as the account nobody (its temporary folder then
    // nobodyTemp()). environment items are added (NAME=value).
    RunResult runUploader(const QStringList& arguments, int timeoutMs = 60000, bool asNobody = false,
                    const QStringList& environment = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the first "=" splits, so "A=b=c" sets A to "b=c".
        for (const QString& item : environment) env.insert(item.section('=', 0, 0), item.section('=', 1));
        if (asNobody) {
            TestEnv::openRootToOthers();
            QDir().mkpath(nobodyTemp());
            ::chmod(QFile::encodeName(nobodyTemp()).constData(), 01777);
            env.insert("TMPDIR", nobodyTemp());
            const uid_t uid = TestEnv::nobodyUid();
            const gid_t gid = TestEnv::nobodyGid();
            // Runs in the child between fork and exec, so it makes only plain system calls, with
            // the ids looked up beforehand. The user id goes last: once root is given up, the
            // groups could no longer be changed. A failure exits with 121 rather than running the
            // uploader as root.
            process.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(121);
            });
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(program(), arguments);
        RunResult run;
        if (!process.waitForStarted(10000)) return run;
        // After a time-out exitCode keeps its -1, but the output written so far is still collected
        // below.
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process.exitCode();
        }
        run.elapsedMs = timer.elapsed();
        run.out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        // Anything on standard error fails the test without stopping it, and the caller still gets
        // the result.
        if (!err.isEmpty()) ADD_FAILURE() << "standard error: " << err.constData();
        return run;
    }
    RunResult upload(const QString& what, int timeoutMs = 60000) { return runUploader({"-f", what, "-a", endpoint()}, timeoutMs); }

    QString nobodyTemp() const { return TestEnv::root() + "/nobody-tmp"; }
    // Worked out in the test's own process, so a TMPDIR given only to the uploader does not move
    // it.
    static QString logPath() { return KnownFolders::userTempFolder() + "/TXDSLLOG"; }
    static QByteArray log() { return TestEnv::readFile(logPath()); }

    // A file of the folder, written with bytes.
    void put(const QString& relative, const QByteArray& bytes) {
        ASSERT_TRUE(TestEnv::writeFile(folder + "/" + relative, bytes)) << relative.toStdString();
    }
    bool exists(const QString& relative) const {
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link counts even when its target is gone.
        return ::lstat(QFile::encodeName(folder + "/" + relative).constData(), &info) == 0;
    }

    TestPki::Identity tlsCa, tlsServer;
    QString folder;
    QProcess server;
    quint16 port = 0;
};

}  // namespace uploadertest
