// The install servers' requests against the real install program holding a
// real engine product: a table of requests (good ones, wrong types, missing
// members, unknown names) before the client subscribed and while the
// session is initialised, on both servers.
#include "EngineProduct.h"
#include "IPCTestSupport.h"
#include "InstallServerRequest.h"
#include "Logging.h"
#include "MvQuillaryInstSvcIPCMgr.h"
#include "MvQuillarySetupInt.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    QVariantMap request;
    QString status;     // expected _STATUS
    QVariant code;      // expected _ERRORCODE (invalid: none)
};

QVariantMap req(const QString& name, const QVariant& parameters = QVariant()) {
    QVariantMap m{{"_REQUEST", name}};
    if (parameters.isValid()) m.insert("_PARAMETERS", parameters);
    return m;
}

void runTable(ClientHost& client, const std::vector<Case>& cases, const char* server) {
    for (const Case& c : cases) {
        const QVariantMap reply = client.request(c.request);
        if (reply.isEmpty()) {
            ADD_FAILURE() << server << ": no reply to " << c.what << "\n"
                          << TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillaryInstSvc.log").right(5000).toStdString();
            return;
        }
        EXPECT_EQ(reply.value("_STATUS").toString(), c.status) << server << ": " << c.what;
        if (c.code.isValid())
            EXPECT_EQ(reply.value("_ERRORCODE").toInt(), c.code.toInt()) << server << ": " << c.what;
        else
            EXPECT_FALSE(reply.contains("_ERRORCODE")) << server << ": " << c.what;
        if (c.code.toInt() == InstallServerRequest::kBadParameter)
            EXPECT_FALSE(reply.value("_ERRORSTRING").toString().isEmpty()) << c.what;
    }
}

}  // namespace

TEST(InstSvcRequestTest, RequestsBeforeAndDuringTheSessionGetTheirReplies) {
    QString error;
    const QString archive = EngineProduct::build(&error);
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();

    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    QMutex mutex;
    int next = 0;
    service.handler().answer = [&](const QVariantMap& m) -> QVariantMap {
        if (m.value("_REQUEST").toString() != "INSTALLNEXT") return {{"Status", "SUCCESS"}};
        QMutexLocker lock(&mutex);
        if (next++ > 0) return {{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}};
        return EngineProduct::record(archive);
    };
    const auto asked = [&] {
        QList<QVariantMap> out;
        for (const QVariantMap& m : service.handler().messages())
            if (m.value("_REQUEST") == "INSTALLNEXT") out << m;
        return out;
    };
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"});
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QVariantMap& m : service.handler().messages())
                if (m.value("_REQUEST") == "SERVICESTARTED") return true;
            return false;
        },
        60000));

    // The record is held, nobody subscribed: every session request is
    // refused as uninitialised, whatever its members.
    ClientHost in(MvQuillaryInstSvcIPCMgr::_instSvcInServer, true);
    ClientHost out(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
    const QString huge(40000, QLatin1Char('x'));
    const std::vector<Case> before = {
        {"GETDISKCOST", req("GETDISKCOST"), "ERROR", 1},
        {"TEST_CRASH without the switch", req("TEST_CRASH"), "ERROR", 1},
        {"SETINSTALLPATH of a wrong type", req("SETINSTALLPATH", QVariantMap{{"_INSTALLPATH", 5}}), "ERROR", 1},
        {"unknown name", req("NO_SUCH_REQUEST"), "ERROR", 1},
        {"_REQUEST a number", {{"_REQUEST", 12}}, "ERROR", 1},
        {"START with parameters as a list", req("START", QVariantList{1, 2}), "ERROR", InstallServerRequest::kBadParameter},
        {"START with a number as program", req("START", QVariantMap{{"SETUPEXEPATH", 7}}), "ERROR",
         InstallServerRequest::kBadParameter},
        {"START with a huge command line", req("START", QVariantMap{{"COMMANDLINE", huge}}), "ERROR",
         InstallServerRequest::kBadParameter},
        {"START of a missing program", req("START", QVariantMap{{"SETUPEXEPATH", TestEnv::root() + "/nowhere/Setup.exe"}}),
         "ERROR", 2},
    };
    runTable(in, before, "in");
    runTable(out, before, "out");
    // The path of a missing program comes back.
    EXPECT_TRUE(in.request(before.back().request).value("_ERRORSTRING").toString().contains("/nowhere/Setup.exe"));
    // A program of the client's choosing is never run, even one that exists.
    const QString planted = TestEnv::root() + "/planted/Setup.exe";
    TestEnv::writeFile(planted, "#!/bin/sh\nexit 0\n");
    const QVariantMap refused = in.request(req("START", QVariantMap{{"SETUPEXEPATH", planted}, {"COMMANDLINE", "/q"}}));
    EXPECT_EQ(refused.value("_STATUS").toString(), "ERROR");
    EXPECT_EQ(refused.value("_ERRORCODE").toInt(), MvQuillarySetupInt::kNotRecordProgram);
    // REGISTER on the out-server registers for notifications without starting anything.
    const QVariantMap reg = out.request({{"_REQUEST", "REGISTER"}, {"_APPID", "APP"}, {"_USERID", "host-user"}});
    EXPECT_EQ(reg.value("_ERRORCODE").toInt(), 1);
    QThread::msleep(500);
    EXPECT_TRUE(out.handler().messages().isEmpty()) << "nothing started before SUBSCRIBE";

    // The subscriber holds the session at its setup end, so the session
    // stays initialised while the table runs.
    std::atomic<bool> atSetupEnd{false};
    std::atomic<bool> release{false};
    out.handler().answer = [&](const QVariantMap& m) {
        if (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && m.value("_DATA").toMap().value("_TYPE").toInt() == 1) {
            atSetupEnd = true;
            while (!release) QThread::msleep(20);
            return QVariantMap{{"_RESPONSE", 1}};
        }
        // Posted notifications get no answer.
        return QVariantMap();
    };
    EXPECT_EQ(out.request({{"_REQUEST", "SUBSCRIBE"}, {"_APPID", "APP"}, {"_USERID", "host-user"}}).value("_STATUS"), "SUCCESS");
    const auto programLog = [] {
        return TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillaryInstSvc.log").right(6000).toStdString();
    };
    ASSERT_TRUE(waitUntil([&] { return atSetupEnd.load(); }, 120000)) << programLog();

    const std::vector<Case> during = {
        {"GETDISKCOST", req("GETDISKCOST"), "SUCCESS", {}},
        {"SETINSTALLPATH", req("SETINSTALLPATH", QVariantMap{{"_INSTALLPATH", KnownFolders::programFiles() + "/RoadAPP"}}),
         "SUCCESS", {}},
        {"SETINSTALLPATH of a wrong type", req("SETINSTALLPATH", QVariantMap{{"_INSTALLPATH", 5}}), "ERROR",
         InstallServerRequest::kBadParameter},
        {"SETINSTALLPATH without parameters", req("SETINSTALLPATH"), "ERROR", InstallServerRequest::kBadParameter},
        {"SETINSTALLPATH huge", req("SETINSTALLPATH", QVariantMap{{"_INSTALLPATH", huge}}), "ERROR",
         InstallServerRequest::kBadParameter},
        {"SETPROPERTY", req("SETPROPERTY", QVariantMap{{"_PROPERTY", "QTEST_PROP"}, {"_VALUE", "hello"}}), "SUCCESS", {}},
        {"SETPROPERTY without value", req("SETPROPERTY", QVariantMap{{"_PROPERTY", "QTEST_PROP"}}), "ERROR",
         InstallServerRequest::kBadParameter},
        {"GETPROPERTY without property", req("GETPROPERTY", QVariantMap{}), "ERROR", InstallServerRequest::kBadParameter},
        {"GETPROPERTY of a list", req("GETPROPERTY", QVariantMap{{"_PROPERTY", QVariantList{"A"}}}), "ERROR",
         InstallServerRequest::kBadParameter},
        {"GETCOMPONENTPROPERTY unknown component",
         req("GETCOMPONENTPROPERTY", QVariantMap{{"_COMPONENT", "NOPE"}, {"_PROPERTY", "ProductName"}}), "ERROR", {}},
        {"SETCOMPONENTPROPERTY without component", req("SETCOMPONENTPROPERTY", QVariantMap{{"_PROPERTY", "P"}, {"_VALUE", "v"}}),
         "ERROR", InstallServerRequest::kBadParameter},
        {"SETCOMPONENTPROPERTY", req("SETCOMPONENTPROPERTY", QVariantMap{{"_COMPONENT", "NOPE"}, {"_PROPERTY", "P"}, {"_VALUE", "v"}}),
         "SUCCESS", {}},
        {"PAUSE_INSTALL", req("PAUSE_INSTALL"), "SUCCESS", {}},
        {"RESUME_INSTALL", req("RESUME_INSTALL"), "SUCCESS", {}},
        {"START_INSTALL once more", req("START_INSTALL"), "SUCCESS", {}},
        {"TEST_CRASH without the switch", req("TEST_CRASH"), "SUCCESS", {}},
        {"unknown name", req("NO_SUCH_REQUEST"), "SUCCESS", {}},
        {"_REQUEST a number", {{"_REQUEST", 12}}, "ERROR", InstallServerRequest::kBadParameter},
        {"SUBSCRIBE again", {{"_REQUEST", "SUBSCRIBE"}, {"_APPID", "APP"}, {"_USERID", "host-user"}}, "SUCCESS", {}},
    };
    runTable(in, during, "in");
    // The disk cost names the drives; a property set reads back.
    const QVariantList drives = in.request(req("GETDISKCOST")).value("_DISKCOST").toList();
    ASSERT_FALSE(drives.isEmpty());
    EXPECT_TRUE(drives.first().toMap().contains("Drive"));
    EXPECT_TRUE(drives.first().toMap().contains("Remaining"));
    const QVariantMap got = in.request(req("GETPROPERTY", QVariantMap{{"_PROPERTY", "QTEST_PROP"}}));
    EXPECT_EQ(got.value("_RESULTS").toMap().value("_VALUE").toString(), "hello");
    EXPECT_EQ(in.request(req("SETPROPERTY", QVariantMap{{"_PROPERTY", "Q2"}, {"_VALUE", "v"}})).value("_RESULTS").toMap(),
              QVariantMap());
    release = true;

    ASSERT_TRUE(program.waitForFinished(90000)) << programLog();
    EXPECT_EQ(program.exitCode(), 0);
    // One result for the product: neither the second START_INSTALL nor the
    // second SUBSCRIBE ran it again.
    ASSERT_EQ(asked().size(), 2) << programLog();
    EXPECT_EQ(asked()[1].value("ID").toString(), "ROAD");
    EXPECT_EQ(asked()[1].value("EXITCODE").toString(), "0");
    EXPECT_FALSE(QFile::exists(TestEnv::root() + "/planted/ran"));
    EngineProduct::uninstall();
}
