// A product whose setup INI enables the setup engine, run by the install
// program as a session of the real engine: unpacked from its signed
// archive, its setup session started, initialised and run, its messages
// relayed to the subscriber and its result reported to the service.
#include "IPCTestSupport.h"
#include "InstSvcSettings.h"
#include "LaunchAsUserSupport.h"
#include "Logging.h"
#include "MvQuillaryInstSvcIPCMgr.h"
#include "SessionRoad.h"
#include "PrivateLogind.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

using namespace LaunchAsUserSupport;

TEST(InstSvcProductTest, AnEngineProductRunsAsASetupSessionAndItsResultGoesToTheService) {
    ASSERT_TRUE(trustDevCertificate());
    {
        QSettings settings(InstSvcSettings::userFile(), QSettings::IniFormat);
        settings.setValue("LoggingLevel", 0);
    }
    const QString services = TestEnv::root() + "/road-services.json";
    TestEnv::writeFile(services, R"({"wuauserv": {"state": 4, "dependents": ["bits"]}, "bits": {"state": 4}})");
    ::setenv("QUILLARY_SERVICES_FILE", QFile::encodeName(services).constData(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateLogind::deadAddress().constData(), 1);
    QDir().mkpath(KnownFolders::systemDrive());
    QDir().mkpath(TestEnv::root() + "/logs");
    // The product's media: the setup engine's road, with the engine enabled.
    const QString media = TestEnv::root() + "/media";
    QString error;
    ASSERT_TRUE(SessionRoad::build(media, SessionRoad::setupIni("II_ENABLED=YES"), &error)) << error.toStdString();
    ASSERT_TRUE(QFile::rename(media + "/setup.exe", media + "/Setup.exe"));
    ASSERT_TRUE(QFile::rename(media + "/setup.ini", media + "/Setup.ini"));
    const QString archive = TestEnv::root() + "/packages/Road_Setup.tar";
    QDir().mkpath(TestEnv::root() + "/packages");
    ASSERT_EQ(TestEnv::run("tar", {"-cf", archive, "-C", media, "."}).exitCode, 0);
    ASSERT_TRUE(signAsVendor(archive));

    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    QMutex mutex;
    int next = 0;
    service.handler().answer = [&](const QVariantMap& m) -> QVariantMap {
        if (m.value("_REQUEST").toString() != "INSTALLNEXT") return {{"Status", "SUCCESS"}};
        QMutexLocker lock(&mutex);
        if (next++ > 0) return {{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}};
        return {{"_REQUEST", "INSTALLNEXT"}, {"ID", "ROAD"}, {"INSTALLFILE", archive}, {"INSTALLTYPE", "Product"},
                {"OPTIONS", "/I Setup.ini"}, {"LANGUAGE", "en_US"}};
    };
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"});
    const auto started = [&] {
        for (const QVariantMap& m : service.handler().messages())
            if (m.value("_REQUEST") == "SERVICESTARTED") return m;
        return QVariantMap();
    };
    ASSERT_TRUE(waitUntil([&] { return !started().isEmpty(); }, 60000));
    EXPECT_TRUE(started().value("ProgressUpdate").toBool()) << "the engine reports the progress";
    ClientHost subscriber(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
    // The messages that wait for an answer get one.
    subscriber.handler().answer = [](const QVariantMap&) { return QVariantMap{{"_RESPONSE", 1}}; };
    subscriber.request({{"_REQUEST", "SUBSCRIBE"}, {"_APPID", "APP"}, {"_USERID", "host-user"}});
    const auto programLog = [] {
        QString out;
        for (const QString& line : QString::fromUtf8(TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillaryInstSvc.log")).split('\n'))
            if (!line.contains("MvQuillaryIPC")) out += line.left(400) + '\n';
        return out.right(8000).toStdString();
    };
    ASSERT_TRUE(program.waitForFinished(90000)) << programLog();
    EXPECT_EQ(program.exitCode(), 0);
    QList<QVariantMap> asked;
    for (const QVariantMap& m : service.handler().messages())
        if (m.value("_REQUEST") == "INSTALLNEXT") asked << m;
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].value("ID").toString(), "ROAD");
    EXPECT_EQ(asked[1].value("EXITCODE").toString(), "0")
        << TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillaryInstSvc.log").right(6000).constData();
    EXPECT_TRUE(asked[1].contains("USER_ROLLBACK"));
    EXPECT_TRUE(QFile::exists(KnownFolders::programFiles() + "/RoadAPP/APP.txt"));
    // The subscriber heard the session: initialised, then its setup end.
    QStringList heard;
    for (const QVariantMap& m : subscriber.handler().messages()) heard << m.value("_NOTIFICATION").toString();
    EXPECT_TRUE(heard.contains("SETUPINITIALIZED")) << heard.join(',').toStdString();
    bool setupEnd = false;
    for (const QVariantMap& m : subscriber.handler().messages())
        setupEnd = setupEnd || (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && m.value("_DATA").toMap().value("_TYPE").toInt() == 1);
    EXPECT_TRUE(setupEnd);
    for (const char* code : {"{0B0AD001-0000-4000-8000-000000000001}", "{0B0AD002-0000-4000-8000-000000000001}",
                             "{0B0AD003-0000-4000-8000-000000000001}"})
        TestEnv::run(TestEnv::binDir() + "/quillary-msiexec", {"/x", code, "/qn"});
}
