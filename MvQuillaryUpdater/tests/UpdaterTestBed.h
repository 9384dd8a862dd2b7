#pragma once
// What the updater's process tests share: a TLS test CA with a certificate
// for 127.0.0.1 and the HTTPS feed server (feed_server.py) serving a folder,
// a code-signing CA with the vendor's signer and another company's, an
// installed suite (registry Version and Location, a program folder), the
// installer stand-in (helpers/quillary_installer) carrying a newer build, and
// a private copy of the updater with its "update.ini".

#include "HttpDownloader.h"
#include "InstallerRunner.h"
#include "ServiceHandOff.h"
#include "SuiteConfig.h"
#include "UpdaterLog.h"
#include "WinHelper.h"
#include "WorkFolder.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "../../MvQuillaryUtil/tests/fixtures/TestPki.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/stat.h>

namespace updatertest {

const QString kProductKey = QStringLiteral("SOFTWARE\\Melverin\\Melverin Quillary");

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QThread::msleep(50);
    return done();
}

class UpdaterBed : public ::testing::Test {
protected:
    void SetUp() override {
        pki = TestEnv::root() + "/pki";
        tlsCa = TestPki::make(pki, "tls-ca", TestPki::CertProfile({"CN", "Quillary Feed Test CA"}, true));
        TestPki::CertProfile server({"CN", "127.0.0.1"});
        server.extendedUsage = "serverAuth";
        server.subjectAltName = "IP:127.0.0.1";
        tlsServer = TestPki::make(pki, "tls-server", server, &tlsCa);
        signingCa = TestPki::make(pki, "signing-ca", TestPki::CertProfile({"CN", "Quillary Signing Test CA"}, true));
        vendor = TestPki::make(pki, "vendor", TestPki::CertProfile(TestPki::vendorSubject()), &signingCa);
        other = TestPki::make(pki, "other", TestPki::CertProfile({"O", "Other Software Corp", "CN", "Other Software Corp"}),
                              &signingCa);
        lookalike = TestPki::make(pki, "lookalike",
                                  TestPki::CertProfile({"O", "Melverin, Inc Imitations", "CN", "Melverin, Inc Imitations"}),
                                  &signingCa);
        writeSuiteConfig(TestEnv::readFile(signingCa.certPath));
        feedRoot = TestEnv::root() + "/feed";
        QDir().mkpath(feedRoot);
        programFolder = KnownFolders::programFiles() + "/Melverin/Quillary";
        installSuite("7.0.7.232");
        updaterFolder = TestEnv::root() + "/updater";
        QDir().mkpath(updaterFolder);
        updater = updaterFolder + "/MvQuillaryUpdater";
        ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/MvQuillaryUpdater", updater));
        ::chmod(QFile::encodeName(updater).constData(), 0700);
        unsetenv("http_proxy");
        unsetenv("https_proxy");
        unsetenv("HTTPS_PROXY");
        unsetenv("all_proxy");
    }

    void TearDown() override {
        if (tinyproxy.state() != QProcess::NotRunning) {
            tinyproxy.kill();
            tinyproxy.waitForFinished(5000);
        }
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    // suite.ini: the code-signing anchors, the TLS anchor of the feed, more.
    void writeSuiteConfig(const QByteArray& signingAnchors, const QByteArray& more = {}) {
        const QString bundle = TestEnv::root() + "/trust/signing.pem";
        ASSERT_TRUE(TestEnv::writeFile(bundle, signingAnchors));
        ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Trust]\nCABundle=" + bundle.toUtf8() +
                                                                   "\n[Network]\nTlsCABundle=" +
                                                                   tlsCa.certPath.toUtf8() + "\n" + more));
    }

    // ---- The installed suite

    void installSuite(const QString& version) {
        QDir().mkpath(programFolder);
        TestEnv::writeFile(programFolder + "/update.ini", "[Update]\nversion=" + version.toUtf8() + "\n");
        TestEnv::writeFile(programFolder + "/build.txt", "old build\n");
        Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
        ASSERT_EQ(hklm.writeString(kProductKey, "Version", version), Registry::Status::Ok);
        ASSERT_EQ(hklm.writeString(kProductKey, "Location", programFolder), Registry::Status::Ok);
    }
    static QString installedVersion() {
        QString version;
        Registry(Registry::Hive::LocalMachine, Registry::View::Bits32).readString(kProductKey, "Version", version);
        return version;
    }

    // ---- The feed

    // The installer stand-in carrying a build of version (with extra files
    // from payloadFolder when given), as the feed's file name, signed by signer.
    void publishInstaller(const TestPki::Identity& signer, const QString& version = "7.0.7.233",
                          const QString& payloadFolder = QString()) {
        const QString payload = payloadFolder.isEmpty() ? TestEnv::root() + "/newbuild" : payloadFolder;
        QDir().mkpath(payload);
        TestEnv::writeFile(payload + "/update.ini", "[Update]\nversion=" + version.toUtf8() + "\n");
        TestEnv::writeFile(payload + "/build.txt", "new build " + version.toUtf8() + "\n");
        const TestEnv::ProcessResult tar = TestEnv::run("tar", {"-c", "-C", payload, "."});
        ASSERT_TRUE(tar.finished && tar.exitCode == 0) << tar.err.constData();
        QByteArray installer = TestEnv::readFile(TestEnv::binDir() + "/quillary_installer");
        ASSERT_FALSE(installer.isEmpty());
        installer += tar.out;
        QByteArray length;
        quint64 size = static_cast<quint64>(tar.out.size());
        for (int i = 0; i < 8; ++i) length.append(static_cast<char>((size >> (8 * i)) & 0xFF));
        installer += length + "QYINSTv1";
        const QString path = feedRoot + "/files/MvQuillary-installer";
        ASSERT_TRUE(TestEnv::writeFile(path, installer));
        ASSERT_TRUE(TestPki::signDetached(path, signer));
    }
    // update.xml offering version with the installer under /files/.
    void publishFeed(const QString& version = "7.0.7.233", const QString& extra = QString()) {
        const QString xml = QStringLiteral(
                                "<?xml version=\"1.0\"?>\n<installerInformation>\n  <version>%1</version>\n"
                                "  <downloadLocationList><downloadLocation><url>%2/files/</url></downloadLocation>"
                                "</downloadLocationList>\n  <platformFileList>\n"
                                "    <file><platform>windows</platform><filename>MvQuillary-installer</filename></file>\n"
                                "  </platformFileList>\n  <downloadOptions><downloadTime>120</downloadTime></downloadOptions>\n"
                                "%3</installerInformation>\n")
                                .arg(version, baseUrl(), extra);
        ASSERT_TRUE(TestEnv::writeFile(feedRoot + "/update.xml", xml.toUtf8()));
    }
    // Answers path with status (e.g. "404 Not Found") and the file as the body.
    void answerWith(const QString& relative, const QByteArray& status) {
        ASSERT_TRUE(TestEnv::writeFile(feedRoot + "/" + relative + ".status", status + "\n"));
    }
    void startFeedServer(const QStringList& proxyArgs = {}) {
        const QString portFile = TestEnv::root() + "/feed.port";
        QStringList args{TestEnv::sourceDir() + "/MvQuillaryUpdater/tests/feed_server.py", "--root", feedRoot,
                         "--cert", tlsServer.chainPath, "--key", tlsServer.keyPath, "--port-file", portFile,
                         "--requests", requestsLog()};
        if (!proxyArgs.isEmpty()) args << "--proxy-port-file" << TestEnv::root() + "/proxy.port" << proxyArgs;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start("python3", args);
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(portFile); }, 20000)) << "the feed server did not start";
        port = TestEnv::readFile(portFile).trimmed().toUShort();
        if (!proxyArgs.isEmpty()) proxyPort = TestEnv::readFile(TestEnv::root() + "/proxy.port").trimmed().toUShort();
    }
    // tinyproxy on 127.0.0.1 passing everything on to the feed server's own
    // proxy (upstreamPort); its port, or 0 when tinyproxy cannot run here.
    quint16 startTinyproxy(quint16 upstreamPort) {
        if (QStandardPaths::findExecutable("tinyproxy").isEmpty()) return 0;
        QTcpServer probe;  // a free port for it
        if (!probe.listen(QHostAddress::LocalHost)) return 0;
        const quint16 chosen = probe.serverPort();
        probe.close();
        const QString config = TestEnv::root() + "/tinyproxy.conf";
        TestEnv::writeFile(config, QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                                                  "Allow 127.0.0.1\nUpstream http 127.0.0.1:%2\nLogLevel Connect\n")
                                       .arg(chosen)
                                       .arg(upstreamPort)
                                       .toUtf8());
        tinyproxy.setProcessChannelMode(QProcess::MergedChannels);
        tinyproxy.start("tinyproxy", {"-d", "-c", config});
        if (!tinyproxy.waitForStarted(10000)) return 0;
        const bool listening = waitUntil([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, chosen);
            return socket.waitForConnected(200);
        }, 10000);
        return listening ? chosen : 0;
    }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }
    QString requestsLog() const { return TestEnv::root() + "/requests.log"; }
    QStringList requests() const { return QString::fromUtf8(TestEnv::readFile(requestsLog())).split('\n', Qt::SkipEmptyParts); }
    int timesRequested(const QString& path) const { return requests().count("GET " + path); }

    // ---- The updater

    void writeUpdateIni(const QByteArray& updateSection, const QByteArray& more = {}) {
        ASSERT_TRUE(TestEnv::writeFile(updaterFolder + "/update.ini", "[Update]\n" + updateSection + more));
    }
    QByteArray standardUpdate() const {
        return "check_for_updates=1\nurl=" + baseUrl().toUtf8() + "/update.xml\n";
    }
    // Runs the updater (args after its name) and waits for it; its exit code
    // (-1 when it did not end in time). While it runs, onTick is called.
    int runUpdater(const QStringList& args = {}, int timeoutMs = 90000, const std::function<void()>& onTick = {}) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(updater, args);
        if (!process.waitForStarted(10000)) return -1;
        QDeadlineTimer deadline(timeoutMs);
        while (!process.waitForFinished(50)) {
            if (onTick) onTick();
            if (deadline.hasExpired()) {
                process.kill();
                process.waitForFinished(5000);
                return -1;
            }
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    static QByteArray workLog() { return TestEnv::readFile(QString::fromStdString(UpdaterLog::workLogPath())); }
    static QByteArray publicLog() { return TestEnv::readFile(QString::fromStdString(UpdaterLog::publicLogPath())); }
    static QString installerReport() {
        return QString::fromUtf8(TestEnv::readFile(KnownFolders::commonAppData() + "/Melverin/Quillary/installer.report"));
    }

    // ---- The service's part, played by the test

    // Holds the service-idle mutex (owned by this thread).
    void holdServiceIdle() {
        serviceIdle.reset();
        serviceIdleReleased = false;
        serviceIdle = WinHelper::CreateMutexHelper(QString::fromLatin1(ServiceHandOff::ServiceIdleMutexName));
        ASSERT_TRUE(serviceIdle);
        ASSERT_NE(WinHelper::lastError(), WinHelper::ERROR_ALREADY_EXISTS);
    }
    static bool downloadCompleteExists() {
        WinHelper::MutexHandle probe =
            WinHelper::OpenMutexHelper(QString::fromLatin1(ServiceHandOff::DownloadCompleteMutexName));
        return probe != nullptr;
    }
    // The service goes idle as the real one does: it gives up owning the
    // service-idle mutex and keeps its handle, so the mutex is still there
    // when the updater opens it (after announcing the download) to wait on it.
    void letServiceGoIdle() {
        if (!serviceIdle || serviceIdleReleased) return;
        serviceIdle->release();
        serviceIdleReleased = true;
    }
    // A tick that lets the service go idle once the download is announced.
    std::function<void()> releaseWhenDownloaded() {
        return [this] {
            if (downloadCompleteExists()) letServiceGoIdle();
        };
    }

    QString pki;
    TestPki::Identity tlsCa, tlsServer, signingCa, vendor, other, lookalike;
    QString feedRoot;
    QString programFolder;
    QString updaterFolder;
    QString updater;
    QProcess server;
    QProcess tinyproxy;
    quint16 port = 0;
    quint16 proxyPort = 0;
    WinHelper::MutexHandle serviceIdle;
    bool serviceIdleReleased = false;
};

}  // namespace updatertest
