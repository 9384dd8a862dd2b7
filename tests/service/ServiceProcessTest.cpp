#include "ServiceRunner.h"

#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

namespace {

const uid_t kNobody = 65534;

QString me() { return PeerIdentity::userIdOfUid(geteuid()); }

void traceLogIn(const QString& folder) { TestEnv::writeFile(folder + "/LogLevel.ini", "[default]\nLevel=Trace\n"); }

void expectInOrder(const QString& text, const QStringList& lines) {
    qsizetype last = -1;
    for (const QString& line : lines) {
        const qsizetype at = text.indexOf(line, last + 1);
        EXPECT_GT(at, last) << "missing or out of order: " << line.toStdString();
        if (at > last) last = at;
    }
}

QVariantMap with(QVariantMap m, const QString& key, const QVariant& value) {
    m.insert(key, value);
    return m;
}
QVariantMap without(QVariantMap m, const QString& key) {
    m.remove(key);
    return m;
}

void expectError(const QVariant& reply, int code, const QString& text) {
    const QVariantMap map = reply.toMap();
    EXPECT_EQ(map.value("Status").toString(), "ERROR");
    EXPECT_EQ(map.value("ErrorCode").toInt(), code);
    EXPECT_EQ(map.value("ErrorString").toString(), text);
}

// A registration of this account's client appId with its INI file.
QVariantMap registration(const QString& appId) {
    const QString ini = TestEnv::root() + QStringLiteral("/ini/%1.ini").arg(appId);
    TestEnv::writeFile(ini, "[General]\n");
    return with(serviceRequest("REGISTER", appId, me()), "_APPINIPATH", ini);
}

// systemd's notification socket, as a test stands it up.
class NotifySocket {
public:
    NotifySocket() : m_path(TestEnv::root() + QStringLiteral("/notify")) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_path.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), path.size());
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() { ::close(m_fd); }
    QString path() const { return m_path; }
    QStringList messages() const {
        QStringList out;
        char buffer[256];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) out << QString::fromUtf8(buffer, n);
        return out;
    }

private:
    QString m_path;
    int m_fd = -1;
};

struct PlainCase {
    const char* name;
    std::function<QVariantMap()> message;
    int code;
    std::function<QString()> text;
};

}  // namespace

TEST(ServiceProcessTest, PlainJsonClientGetsEveryValidationError) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({})) << service.errorOutput().toStdString();
    const QString bigApp(1 << 20, QLatin1Char('A'));
    const QList<PlainCase> cases{
        {"emptyRequest", [] { return serviceRequest("", "T", me()); }, 3, [] { return QString("_REQUEST is null."); }},
        {"requestIsAnObject", [] { return with(serviceRequest("", "T", me()), "_REQUEST", QVariantMap{{"x", 1}}); }, 3,
         [] { return QString("_REQUEST is null."); }},
        {"noAppId", [] { return without(serviceRequest("INSTALL", "T", me()), "_APPID"); }, 4,
         [] { return QString("_APPID and/or _SERID are missing."); }},
        {"userIdIsNull", [] { return with(serviceRequest("INSTALL", "T", me()), "_USERID", QVariant()); }, 4,
         [] { return QString("_APPID and/or _SERID are missing."); }},
        {"noProtocol", [] { return without(serviceRequest("INSTALL", "T", me()), "_PROTOCOL"); }, 5,
         [] { return QString("_PROTOCOL is invalid."); }},
        {"protocolIsANumber", [] { return with(serviceRequest("REGISTER", "T", me()), "_PROTOCOL", 1); }, 5,
         [] { return QString("_PROTOCOL is invalid."); }},
        {"notRegistered", [] { return serviceRequest("UNREGISTER", "T", me()); }, 6,
         [] { return "T:" + me() + " is not registered."; }},
        {"requestIsANumber", [] { return with(serviceRequest("", "T", me()), "_REQUEST", 17); }, 6,
         [] { return "T:" + me() + " is not registered."; }},
        {"oversizedAppId", [&] { return serviceRequest("INSTALL", bigApp, me()); }, 6,
         [&] { return bigApp + ":" + me() + " is not registered."; }},
    };
    QVariantList steps;
    for (const PlainCase& c : cases) steps << sendStep(c.message());
    const QVariantMap unknownCommand{{"_COMMAND", "FIND"}, {"_PROTOCOL", "NOPE"}};
    steps << sendStep(unknownCommand) << sendStep(serviceRequest("SUBSCRIBE", "T", me()));
    QString error;
    const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", steps, {}, &error);
    ASSERT_EQ(replies.size(), steps.size()) << error.toStdString();
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).name);
        expectError(replies.at(i), cases.at(i).code, cases.at(i).text());
    }
    // A name no handler serves (from a privileged caller, so it passes).
    QString json;
    MvQuillaryUtil::QVariantToJson(unknownCommand, json);
    expectError(replies.at(cases.size()), 3, "Invalid request: " + json);
    // A request that passes goes to its handler, which answers.
    EXPECT_EQ(replies.at(cases.size() + 1).toMap().value("Status").toString(), "SUCCESS");
    EXPECT_TRUE(service.isRunning());
}

TEST(ServiceProcessTest, GarbageAndOversizedMessagesNeverStopTheService) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    const QVariant probe = sendStep(serviceRequest("UNREGISTER", "T", me()));
    QVariantMap huge = serviceRequest("", "T", me());
    huge.insert("_REQUEST", QString(20 << 20, QLatin1Char('R')));  // beyond what a connection may hold
    const QVariantList steps{QVariantMap{{"raw", "this is not json"}}, probe, QVariantMap{{"raw", "[1,2,3]"}}, probe,
                             QVariantMap{{"raw", "{}"}}, probe, sendStep(huge), QVariantMap{{"reconnect", true}}, probe};
    QString error;
    const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", steps, {}, &error);
    ASSERT_EQ(replies.size(), 5) << error.toStdString();
    for (int i : {0, 1, 2, 4}) expectError(replies.at(i), 6, "T:" + me() + " is not registered.");
    EXPECT_FALSE(replies.at(3).isValid());  // the connection was dropped, nothing answered
    EXPECT_TRUE(service.isRunning());
    EXPECT_TRUE(service.stop(SIGTERM));
    EXPECT_EQ(service.exitCode(), 0);
}

TEST(ServiceProcessTest, AnotherAccountActsOnlyForItself) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    const bool root = geteuid() == 0;
    QStringList asOther;
    QString ownId = me();
    QString otherId = QStringLiteral("CORP-someoneelse");
    if (root) {
        ServiceRunner::openRootForOtherAccounts();
        asOther = {"--uid", QString::number(kNobody)};
        ownId = PeerIdentity::userIdOfUid(kNobody);
        otherId = me();
    }
    const QVariantMap command{{"_COMMAND", "CREATE"}, {"_PROTOCOL", "SDS-V1"}, {"_COLLECTION", "_Asset"}};
    const QVariantList steps{sendStep(serviceRequest("REGISTER", "SKERROW", otherId)),
                             sendStep(serviceRequest("SUBSCRIBE", "SKERROW", otherId)),
                             sendStep(serviceRequest("SUBSCRIBE", "SKERROW", ownId)), sendStep(command)};
    QString error;
    const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", steps, asOther, &error);
    ASSERT_EQ(replies.size(), 4) << error.toStdString();
    expectError(replies.at(0), 7, "_USERID does not match the caller.");
    expectError(replies.at(1), 7, "_USERID does not match the caller.");
    EXPECT_EQ(replies.at(2).toMap().value("Status").toString(), "SUCCESS");
    if (root) {
        const QVariantMap refused = replies.at(3).toMap();
        EXPECT_EQ(refused.value("ErrorCode").toInt(), 11);
        EXPECT_EQ(refused.value("_ERROR").toString(), "ACCESS-DENIED");
    }
    EXPECT_TRUE(ServiceRunner::readLog(ServiceRunner::serviceLog())
                    .contains("validateRequest failed: _USERID does not match the caller."));
}

TEST(ServiceProcessTest, ServicesOwnClientOverPackedMessages) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}, "MvQuillaryRequestServer"));
    const QVariantMap unknown = serviceRequest("NOSUCHREQUEST", "INSTALLER", me());
    const QVariantList replies =
        runIpcClient({}, "MvQuillaryRequestServer",
                     {serviceRequest("UNREGISTER", "INSTALLER", me()), registration("INSTALLER"), unknown,
                      serviceRequest("UNREGISTER", "INSTALLER", me()), serviceRequest("UNREGISTER", "INSTALLER", me())});
    ASSERT_EQ(replies.size(), 5);
    expectError(replies.at(0), 6, "INSTALLER:" + me() + " is not registered.");
    EXPECT_EQ(replies.at(1).toMap().value("Status").toString(), "SUCCESS");
    const QVariantMap invalid = replies.at(2).toMap();
    EXPECT_EQ(invalid.value("ErrorCode").toInt(), 3);
    EXPECT_TRUE(invalid.value("ErrorString").toString().startsWith("Invalid request: {"));
    EXPECT_TRUE(invalid.value("ErrorString").toString().contains("\"_REQUEST\":\"NOSUCHREQUEST\""));
    EXPECT_EQ(replies.at(3).toMap().value("Status").toString(), "SUCCESS");
    expectError(replies.at(4), 6, "INSTALLER:" + me() + " is not registered.");
}

class ServiceStopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(ServiceStopSignalTest, StopsInOrderAndTellsSystemd) {
    traceLogIn(QFileInfo(ServiceRunner::serviceLog()).absolutePath());
    NotifySocket notify;
    ServiceRunner service;
    service.setEnv("NOTIFY_SOCKET", notify.path());
    ASSERT_TRUE(service.start({}));
    ASSERT_TRUE(service.stop(GetParam()));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_EQ(notify.messages(), QStringList({"READY=1", "STOPPING=1"}));
    EXPECT_FALSE(ServiceRunner::listening("QuillaryServiceRequestManager"));
    const QString log = ServiceRunner::readLog(ServiceRunner::serviceLog());
    expectInOrder(log, {"QuillaryService::start: created IPCManager", "QuillaryService::start: created AnalyticsUtil",
                        "QuillaryService::start: created SettingManager", "is starting ====================",
                        "QuillaryService::start: created SessionManager", "started ====================",
                        "Service Stopped", "deleting AnalyticsUtil", "deleting SessionManager",
                        "deleting SettingManager", "deleting IPCManager",
                        "MvQuillaryIPCServer::closing QuillaryServiceRequestManager"});
    EXPECT_EQ(log.count("Service Stopped"), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ServiceProcessTest, SwitchesOfTheServiceFramework) {
    // An installed program folder: the program with its update.ini and unit template.
    const QString folder = KnownFolders::programFiles() + "/Quillary";
    QDir().mkpath(folder);
    const QString program = folder + "/MvQuillarySvc";
    ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/MvQuillarySvc", program));
    ASSERT_TRUE(QFile::copy(TestEnv::sourceDir() + "/MvQuillarySvc/host/MvQuillarySvc.service.in",
                            program + ".service.in"));
    ASSERT_TRUE(TestEnv::writeFile(folder + "/update.ini", "[Update]\nversion=7.1.2.3\n"));

    TestEnv::ProcessResult version = TestEnv::run(program, {"-v"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Quillary Service 7.1.2.3\n");

    TestEnv::ProcessResult install = TestEnv::run(program, {"-install"});
    EXPECT_EQ(install.exitCode, 0) << install.err.toStdString();
    const QString unitPath = KnownFolders::root() + "/etc/systemd/system/MvQuillarySvc.service";
    const QString unit = QString::fromUtf8(TestEnv::readFile(unitPath));
    EXPECT_TRUE(unit.contains("\nDescription=Melverin Quillary service\n")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("\nType=notify\n"));
    EXPECT_TRUE(unit.contains("\nExecStart=\"" + QFileInfo(program).canonicalFilePath() + "\"\n"));
    EXPECT_TRUE(unit.contains("\nEnvironment=\"QUILLARY_ROOT=" + KnownFolders::root() + "\"\n"));
    EXPECT_TRUE(unit.contains("\nPrivateTmp=yes\n"));
    EXPECT_TRUE(unit.contains("Quillary Service"));
    EXPECT_FALSE(unit.contains("@"));

    TestEnv::ProcessResult uninstall = TestEnv::run(program, {"-u"});
    EXPECT_EQ(uninstall.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(unitPath));

    // -e runs in the foreground until stopped, as a run without a switch does.
    const QString logFolder = QFileInfo(ServiceRunner::serviceLog()).absolutePath();
    traceLogIn(logFolder);
    ServiceRunner service(program);
    ASSERT_TRUE(service.start({"-e"}));
    ASSERT_TRUE(service.stop(SIGTERM));
    EXPECT_EQ(service.exitCode(), 0);
    const QString log = ServiceRunner::readLog(ServiceRunner::serviceLog());
    EXPECT_TRUE(log.contains("==================== Service 7.1.2.3 is starting ===================="));
    EXPECT_TRUE(log.contains("Service Stopped"));
}

TEST(ServiceProcessTest, OneDeploymentInstanceAFolderAndACrashDoesNotBlock) {
    const QString image = TestEnv::root() + "/image";
    const QString otherImage = TestEnv::root() + "/image2";
    TestEnv::writeFile(image + "/setup.ini", "[Setup]\n");
    TestEnv::writeFile(otherImage + "/setup.ini", "[Setup]\n");
    ServiceRunner first;
    ASSERT_TRUE(first.start({"-deployment", image + "/setup.ini", "-log", image + "/log", "-pid", "101"},
                            "MvQuillaryRequestServer_101"));
    for (const char* name : {"MvQuillaryEventServer_101", "MvQuillaryProxyEventServer_101"})
        EXPECT_TRUE(ServiceRunner::waitListening(name)) << name;

    // Another file of the same folder: refused at once, before anything is made.
    TestEnv::ProcessResult second =
        TestEnv::run(TestEnv::binDir() + "/MvQuillarySvc",
                     {"-deployment", image + "/other.ini", "-log", image + "/log2", "-pid", "102"}, 60000);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 255);  // -1
    EXPECT_FALSE(QFileInfo::exists(image + "/log2"));
    EXPECT_FALSE(QFileInfo::exists(ServiceRunner::socketPath("MvQuillaryRequestServer_102")));

    // Another folder is served beside it.
    ServiceRunner elsewhere;
    ASSERT_TRUE(elsewhere.start({"-deployment", otherImage + "/setup.ini", "-pid", "103"}, "MvQuillaryRequestServer_103"));

    // A killed instance leaves no guard behind.
    first.stop(SIGKILL);
    ASSERT_FALSE(first.isRunning());
    ServiceRunner third;
    ASSERT_TRUE(third.start({"-deployment", image + "/setup.ini", "-log", image + "/log", "-pid", "104"},
                            "MvQuillaryRequestServer_104"));
    EXPECT_TRUE(third.isRunning());
}

TEST(ServiceProcessTest, DeploymentEndsWhenItsClientLeaves) {
    const QString image = TestEnv::root() + "/image";
    TestEnv::writeFile(image + "/setup.ini", "[Setup]\n");
    ServiceRunner service;
    ASSERT_TRUE(service.start({"-deployment", image + "/setup.ini", "-log", image + "/log", "-pid", "9"},
                              "MvQuillaryRequestServer_9"));
    const QVariantList replies = runIpcClient({}, "MvQuillaryRequestServer_9", {registration("INSTALLER")});
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.at(0).toMap().value("Status").toString(), "SUCCESS");
    // The client has exited: the service stops by itself.
    ASSERT_TRUE(service.waitForExit(60000));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(ServiceRunner::readLog(image + "/log/MvQuillarySvc.log").contains("Service Stopped"));
}
