#pragma once
// The self-update tests with the real updater (MvQuillaryUpdater) in the
// program folder instead of the fake one: an HTTPS feed server on 127.0.0.1
// (MvQuillaryUpdater/tests/feed_server.py, self-signed certificate trusted
// through Network/TlsCABundle), the installer stand-in of the updater's tests
// (quillary_installer) carrying a newer build, signed by the test vendor, and
// the suite installed as 7.0.7.232 (registry Version and Location).

#include "SelfUpdateTestBed.h"

#include "registry/Registry.h"

#include <QProcess>

namespace selfupdatetest {

class RealUpdaterBed : public SelfUpdateBed {
protected:
    void SetUp() override {
        SelfUpdateBed::SetUp();
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"}) unsetenv(name);
        const QString tls = TestEnv::root() + "/tls";
        QDir().mkpath(tls);
        ASSERT_TRUE(TestSigning::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes", "-keyout", tls + "/server.key", "-out", tls + "/server.pem",
                                          "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                          "subjectAltName=IP:127.0.0.1"}));
        m_tlsCert = tls + "/server.pem";
        m_tlsKey = tls + "/server.key";
        m_feedRoot = TestEnv::root() + "/feed";
        QDir().mkpath(m_feedRoot + "/files");
        Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
        ASSERT_EQ(hklm.writeString(kProductKey(), "Version", "7.0.7.232"), Registry::Status::Ok);
        ASSERT_EQ(hklm.writeString(kProductKey(), "Location", m_programFolder), Registry::Status::Ok);
    }
    void TearDown() override {
        if (m_feed.state() != QProcess::NotRunning) {
            m_feed.kill();
            m_feed.waitForFinished(5000);
        }
        SelfUpdateBed::TearDown();
    }

    static QString kProductKey() { return QStringLiteral("SOFTWARE\\Melverin\\Melverin Quillary"); }
    static QString installedVersion() {
        QString version;
        Registry(Registry::Hive::LocalMachine, Registry::View::Bits32).readString(kProductKey(), "Version", version);
        return version;
    }

    // The feed server, with a proxy demanding user:password when given (the
    // server is then reachable only through that proxy).
    void startFeed(const QString& proxyUser = {}, const QString& proxyPassword = {}) {
        const QString portFile = TestEnv::root() + "/feed.port";
        QStringList args{TestEnv::sourceDir() + "/MvQuillaryUpdater/tests/feed_server.py", "--root", m_feedRoot,
                         "--cert", m_tlsCert, "--key", m_tlsKey, "--port-file", portFile, "--requests",
                         TestEnv::root() + "/requests.log"};
        if (!proxyUser.isEmpty())
            args << "--proxy-port-file" << TestEnv::root() + "/proxy.port" << "--proxy-user" << proxyUser
                 << "--proxy-password" << proxyPassword << "--proxy-only";
        m_feed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_feed.start("python3", args);
        ASSERT_TRUE(m_feed.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(portFile); }, 20000));
        m_feedPort = TestEnv::readFile(portFile).trimmed().toUShort();
        if (!proxyUser.isEmpty()) m_proxyPort = TestEnv::readFile(TestEnv::root() + "/proxy.port").trimmed().toUShort();
        // The updater trusts the feed's certificate; the service's check for
        // a connection reaches the feed server.
        ASSERT_TRUE(TestEnv::writeFile(
            SuiteConfig::filePath(), "[Trust]\nCABundle=" + m_signing.caPath().toUtf8() +
                                         "\n[Network]\nConnectivityCheckUrl=http://127.0.0.1:" +
                                         QByteArray::number(m_connectivity.serverPort()) +
                                         "/\nConnectTimeoutMs=5000\nTlsCABundle=" + m_tlsCert.toUtf8() + "\n"));
    }
    QString feedUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_feedPort); }

    // update.xml offering version, and the installer of a build of
    // 7.0.7.233 signed by signer ("vendor" or "other").
    void publish(const QString& version, const QString& signer = QStringLiteral("vendor")) {
        ASSERT_TRUE(TestEnv::writeFile(
            m_feedRoot + "/update.xml",
            QStringLiteral("<installerInformation><version>%1</version><downloadLocationList><downloadLocation>"
                           "<url>%2/files/</url></downloadLocation></downloadLocationList><platformFileList><f>"
                           "<platform>windows</platform><filename>MvQuillary-installer</filename></f>"
                           "</platformFileList></installerInformation>")
                .arg(version, feedUrl())
                .toUtf8()));
        const QString build = TestEnv::root() + "/newbuild";
        TestEnv::writeFile(build + "/update.ini", "[Update]\nversion=7.0.7.233\n");
        const TestEnv::ProcessResult tar = TestEnv::run("tar", {"-c", "-C", build, "."});
        ASSERT_TRUE(tar.finished && tar.exitCode == 0);
        QByteArray installer = TestEnv::readFile(TestEnv::binDir() + "/quillary_installer");
        ASSERT_FALSE(installer.isEmpty());
        QByteArray length;
        for (int i = 0; i < 8; ++i) length.append(static_cast<char>((quint64(tar.out.size()) >> (8 * i)) & 0xFF));
        const QString path = m_feedRoot + "/files/MvQuillary-installer";
        ASSERT_TRUE(TestEnv::writeFile(path, installer + tar.out + length + "QYINSTv1"));
        ASSERT_TRUE(sign(path, signer));
    }
    // The installer answered with status (e.g. "404 Not Found") and its body.
    void answerInstallerWith(const QByteArray& status) {
        ASSERT_TRUE(TestEnv::writeFile(m_feedRoot + "/files/MvQuillary-installer.status", status + "\n"));
    }

    // The real updater as the program folder's, signed by the vendor, with
    // an "update.ini" that points it to the feed.
    void installRealUpdater() {
        QDir().mkpath(m_programFolder);
        QFile::remove(sourceUpdater());
        ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/MvQuillaryUpdater", sourceUpdater()));
        ::chmod(QFile::encodeName(sourceUpdater()).constData(), 0755);
        ASSERT_TRUE(sign(sourceUpdater(), "vendor"));
        ASSERT_TRUE(TestEnv::writeFile(m_programFolder + "/update.ini",
                                       "[Update]\nversion=7.0.7.232\ncheck_for_updates=1\nurl=" + feedUrl().toUtf8() +
                                           "/update.xml\n"));
    }

    static QByteArray updaterLog() {
        return TestEnv::readFile(KnownFolders::commonAppData() + "/Melverin/SDS/MvQuillaryUpdater/MvQuillaryUpdater.log");
    }
    bool waitForUpdaterLine(const QByteArray& line, int timeoutMs = 60000) {
        return waitUntil([&] { return updaterLog().contains(line); }, timeoutMs);
    }

    QProcess m_feed;
    QString m_feedRoot;
    QString m_tlsCert;
    QString m_tlsKey;
    quint16 m_feedPort = 0;
    quint16 m_proxyPort = 0;
};

}  // namespace selfupdatetest
