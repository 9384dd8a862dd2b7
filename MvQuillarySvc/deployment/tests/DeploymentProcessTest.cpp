// The service program run for real in deployment mode on a sample image.
#include "PeerIdentity.h"
#include "encoding/Utf16Codec.h"
#include "MvQuillaryUtil.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <unistd.h>

namespace {

const int kLongWait = 60000;

QString program() { return TestEnv::binDir() + QStringLiteral("/MvQuillarySvc"); }

bool listening(const QString& server) {
    QLocalSocket probe;
    probe.connectToServer(KnownFolders::runFolder() + QLatin1Char('/') + server);
    const bool ok = probe.waitForConnected(1000);
    probe.abort();
    return ok;
}

// Waits until server listens while process runs.
bool waitListening(QProcess& process, const QString& server) {
    QDeadlineTimer deadline(kLongWait);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running) return false;
        if (listening(server)) return true;
        QThread::msleep(20);
    }
    return false;
}

// A client of this account that registers on server with consent, asks for
// a check-now, and disconnects (the service's own IPC client in a process of
// its own); *checkNow receives the check-now's reply.
bool registerAndLeave(const QString& server, QString* checkNow) {
    const QString ini = TestEnv::root() + QStringLiteral("/ini/INSTALLER.ini");
    TestEnv::writeFile(ini, "[General]\n");
    const QVariantMap request{{"_REQUEST", "REGISTER"},
                              {"_APPID", "INSTALLER"},
                              {"_USERID", PeerIdentity::userIdOfUid(geteuid())},
                              {"_PROTOCOL", "MVQUILLARYSVC_1"},
                              {"_VERSION", "1.0.0.0"},
                              {"_APPINIPATH", ini},
                              {"_PRIVACYPOLICYACCEPTED", 1}};
    const QString clientId = "INSTALLER:" + PeerIdentity::userIdOfUid(geteuid());
    const QVariantMap check{{"_REQUEST", "CHECKNOW:" + clientId},
                            {"_APPID", "INSTALLER"},
                            {"_USERID", PeerIdentity::userIdOfUid(geteuid())},
                            {"_PROTOCOL", "MVQUILLARYSVC_1"}};
    QString json, checkJson;
    MvQuillaryUtil::QVariantToJson(request, json);
    MvQuillaryUtil::QVariantToJson(check, checkJson);
    const TestEnv::ProcessResult result =
        TestEnv::run(TestEnv::binDir() + QStringLiteral("/host_client"), {server, json, checkJson}, kLongWait);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    if (checkNow) *checkNow = QString::fromUtf8(lines.value(1));
    return result.finished && result.exitCode == 0 && lines.value(0).contains("\"Status\":\"SUCCESS\"");
}

}  // namespace

// Started with `deployment` on the image's INI, the service serves the image
// under "_<pid>" names, takes over its download folder, leaves its INI and
// script as they are until updates are targeted, refuses a second instance
// for the same folder, and ends when its client leaves.
TEST(DeploymentProcessTest, ServesTheImageUntilItsClientLeaves) {
    ASSERT_TRUE(QFileInfo::exists(program())) << "the service program is built beside the tests";
    const QString folder = TestEnv::root() + QStringLiteral("/Deploy/Prod");
    const QString ini = folder + QStringLiteral("/setup.ini");
    const QString script = TestEnv::root() + QStringLiteral("/Deploy/SMS_SCCM scripts/Prod_SCCM.txt");
    const QByteArray iniBytes = Utf16Codec::encodeUtf16LE(
        "[SETUP]\r\nDEPLOYMENT_PLATFORM=x86\r\nDEPLOYMENT_NAME=Prod\r\nADMIN_IMAGE_LOCATION=" + folder +
            "/\r\n[UPDATES]\r\nUPDATES=u1\r\n",
        true);
    ASSERT_TRUE(TestEnv::writeFile(ini, iniBytes));
    ASSERT_TRUE(TestEnv::writeFile(script, "@echo off\r\n"));
    ASSERT_TRUE(TestEnv::writeFile(folder + "/Updates/MvQuillarySvc.ini", "[DownloadManager]\nLocation=/stale\n"));

    QProcess service;
    service.start(program(), {"-deployment", ini, "-log", folder + "/log", "-pid", "4711"});
    ASSERT_TRUE(service.waitForStarted(kLongWait));
    ASSERT_TRUE(waitListening(service, "MvQuillaryRequestServer_4711"));

    const TestEnv::ProcessResult second =
        TestEnv::run(program(), {"-deployment", folder + "/other.ini", "-pid", "4712"}, kLongWait);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 255);  // -1
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::runFolder() + "/MvQuillaryRequestServer_4712"));

    // Consent makes the client's update-feed object, which serves its
    // check-now (here refused only because the client has no device).
    QString checkNow;
    ASSERT_TRUE(registerAndLeave("MvQuillaryRequestServer_4711", &checkNow));
    EXPECT_TRUE(checkNow.contains("CheckNow failed.") || checkNow.contains("\"Status\":\"SUCCESS\"")) << checkNow.toStdString();
    ASSERT_TRUE(service.waitForFinished(kLongWait));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);

    EXPECT_EQ(QSettings(folder + "/Updates/MvQuillarySvc.ini", QSettings::IniFormat).value("DownloadManager/Location"),
              folder + "/Updates");
    const QString log = QString::fromUtf8(TestEnv::readFile(folder + "/log/MvQuillarySvc.log"));
    EXPECT_TRUE(log.contains("DeployMgr::DeployMgr: deployment \"Prod\" in " + folder + ": updates INI " + folder +
                             "/Updates/updates_x86.ini, script " + QFileInfo(script).canonicalFilePath() +
                             ", downloads to " + folder + "/Updates"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Service Stopped"));
    EXPECT_EQ(TestEnv::readFile(ini), iniBytes);
    EXPECT_EQ(TestEnv::readFile(script), "@echo off\r\n");
}
