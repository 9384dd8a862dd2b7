// Client sessions end to end, against the real service program: a client's
// whole life over the request server, other accounts kept out of a user's
// session, disconnection, and many clients coming and going.
#include "ServiceRunner.h"

#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

QString me() { return PeerIdentity::userIdOfUid(geteuid()); }

QString settingsFile() { return KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini"; }

QVariantMap with(QVariantMap m, const QVariantMap& more) {
    for (auto it = more.cbegin(); it != more.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

QString iniFor(const QString& name) {
    const QString path = TestEnv::root() + "/ini/" + name + ".ini";
    TestEnv::writeFile(path, "[General]\n");
    return path;
}

QString status(const QVariant& reply) { return reply.toMap().value("Status").toString(); }
int code(const QVariant& reply) { return reply.toMap().value("ErrorCode").toInt(); }

QString json(const QVariantMap& map) {
    QString text;
    MvQuillaryUtil::QVariantToJson(map, text);
    return text;
}

// True once every clientId answers "not registered" (code 6) to a request
// over the request manager server (whose clients' sessions outlive their
// connections), within 60 s.
bool noSessionsLeft(const QStringList& clientIds) {
    QVariantList steps;
    for (const QString& id : clientIds) {
        const QStringList parts = id.split(':');
        steps << sendStep(serviceRequest("UNREGISTERMVUSER", parts.at(0), parts.at(1)));
    }
    QDeadlineTimer deadline(60000);
    for (;;) {
        const QVariantList replies = runPlainClient("QuillaryServiceRequestManager", steps);
        int gone = 0;
        for (const QVariant& reply : replies) gone += code(reply) == 6 ? 1 : 0;
        if (gone == clientIds.size()) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
}

qint64 statusValueKb(pid_t pid, const QByteArray& key) {
    for (const QByteArray& line : TestEnv::readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key + ":")) return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int openFiles(pid_t pid) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

}  // namespace

TEST(SessionFlowTest, ClientLifeOverTheRequestServer) {
    TestEnv::writeFile(QFileInfo(ServiceRunner::serviceLog()).absolutePath() + "/LogLevel.ini", "[default]\nLevel=Trace\n");
    ServiceRunner service;
    ASSERT_TRUE(service.start({}, "MvQuillaryRequestServer"));
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + 3600;
    const QVariantMap base = serviceRequest("", "SKERROW", me());
    auto req = [&](const char* name, const QVariantMap& more = {}) {
        return with(with(base, {{"_REQUEST", name}}), more);
    };
    const QString ini = iniFor("skerrow");
    const QVariantList replies = runIpcClient(
        {}, "MvQuillaryRequestServer",
        {req("REGISTER", {{"_APPINIPATH", ini}, {"_MVUSERID", "mv-1"}, {"_DEVICEID", "dev-secret-123"},
                          {"_OAUTH1TOKEN", "tok-first-secret"}, {"_TOKENEXPIRYDATE", expiry}, {"_LOCALE", "de_DE"},
                          {"_PRIVACYPOLICYACCEPTED", 1}}),
         req("SUBSCRIBE"),
         req("REGISTERMVUSER", {{"_MVUSERID", "mv-1"}, {"_VORXGUID", "g-1"}, {"_OAUTH1TOKEN", "tok-second-secret"}}),
         req("REFRESHQUORIDTOKEN", {{"_MVUSERID", "mv-1"}, {"_OAUTH1TOKEN", "tok-third-secret"}, {"_TOKENEXPIRYDATE", expiry}}),
         req("PRIVACYPOLICYACCEPTED", {{"_PRIVACYPOLICYACCEPTED", 0}}), req("UNREGISTERMVUSER"), req("UNREGISTER"),
         req("UNREGISTERMVUSER")});
    ASSERT_EQ(replies.size(), 8);
    EXPECT_EQ(status(replies.at(0)), "SUCCESS");
    EXPECT_TRUE(replies.at(0).toMap().value("Settings").toMap().contains("AutoSelfUpdate"));
    for (int i = 1; i < 7; ++i) EXPECT_EQ(status(replies.at(i)), "SUCCESS") << i;
    EXPECT_EQ(code(replies.at(7)), 6);  // unregistered now
    ASSERT_TRUE(service.stop(SIGTERM));

    // Consent, INI path and device stay in the settings; no secret in the clear anywhere.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("PrivacyPolicy/" + me()).toString(), "0");
    EXPECT_EQ(settings.value("INIs/SKERROW:" + me()).toString(), QFileInfo(ini).canonicalFilePath());
    EXPECT_FALSE(settings.value("DeviceId/" + me()).toString().isEmpty());
    const QString stored = QString::fromUtf8(TestEnv::readFile(settingsFile()));
    const QString log = ServiceRunner::readLog(ServiceRunner::serviceLog());
    for (const char* secret : {"dev-secret-123", "tok-first-secret", "tok-second-secret", "tok-third-secret"}) {
        EXPECT_FALSE(stored.contains(secret)) << secret;
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

TEST(SessionFlowTest, AnotherAccountCannotTouchAUsersSession) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
    ServiceRunner service;
    ASSERT_TRUE(service.start({}));
    // A session of this account that outlives its connection.
    const QVariantMap own = serviceRequest("REGISTER", "SKERROW", me());
    const QVariantList registered = runPlainClient(
        "QuillaryServiceRequestManager",
        {sendStep(with(own, {{"_APPINIPATH", iniFor("own")}, {"_MVUSERID", "mv-1"}, {"_OAUTH1TOKEN", "tok-x"},
                             {"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "good.example"}, {"_PROXYPORT", 8080}}))});
    ASSERT_EQ(registered.size(), 1);
    ASSERT_EQ(status(registered.at(0)), "SUCCESS");

    ServiceRunner::openRootForOtherAccounts();
    const QStringList asOther{"--uid", QString::number(kNobody)};
    const QString victim = me();
    auto forged = [&](const char* name, const QVariantMap& more = {}) {
        return sendStep(with(serviceRequest(name, "SKERROW", victim), more));
    };
    const QVariantList replies = runPlainClient(
        "QuillaryServiceRequestManager",
        {forged("REFRESHQUORIDTOKEN", {{"_MVUSERID", "mv-1"}, {"_OAUTH1TOKEN", "evil"}, {"_TOKENEXPIRYDATE", 1}}),
         forged("SETTINGCHANGE", {{"_DATA", QVariantMap{{"Type", "proxySettingChanged"}, {"_PROXYTYPE", 3},
                                                        {"_PROXYHOSTNAME", "evil.example"}, {"_PROXYPORT", 1}}}}),
         forged("SUBSCRIBE", {{"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "evil.example"}}), forged("UNREGISTERMVUSER"),
         forged("UNREGISTER")},
        asOther);
    ASSERT_EQ(replies.size(), 5);
    for (const QVariant& reply : replies) EXPECT_EQ(code(reply), 7) << json(reply.toMap()).toStdString();
    // The session is untouched: still registered, its proxy as its own user set it.
    const QVariantList after =
        runPlainClient("QuillaryServiceRequestManager", {sendStep(serviceRequest("UNREGISTER", "SKERROW", me()))});
    EXPECT_EQ(status(after.value(0)), "SUCCESS");
    ASSERT_TRUE(service.stop(SIGTERM));
    QSettings settings(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("Proxy/" + me() + ".ProxyHostname").toString(), "good.example");
}

TEST(SessionFlowTest, DisconnectEndsTheSession) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}, "MvQuillaryRequestServer"));
    const QVariantList replies = runIpcClient(
        {}, "MvQuillaryRequestServer",
        {with(serviceRequest("REGISTER", "INSTALLER", me()), {{"_APPINIPATH", iniFor("installer")}, {"_PROXYTYPE", 3}})});
    ASSERT_EQ(replies.size(), 1);
    ASSERT_EQ(status(replies.at(0)), "SUCCESS");
    // host_client has exited: its session goes with its connection.
    EXPECT_TRUE(noSessionsLeft({"INSTALLER:" + me()}));
}

namespace {

// Runs clients of the request server one after another, each registering
// as "LOAD<n>:<user>" and disconnecting; with ids, n cycles through that
// many numbers.
// Returns how many registrations succeeded.
int registerAndLeave(int clients, int ids) {
    const QString registration = json(with(serviceRequest("REGISTER", "LOAD{n}", me()),
                                           {{"_APPINIPATH", iniFor("load")}, {"_OAUTH1TOKEN", "tok-{n}"}, {"_PROXYTYPE", 3}}));
    QStringList args{"--repeat", QString::number(clients)};
    if (ids > 0) args << "--ids" << QString::number(ids);
    args << "MvQuillaryRequestServer" << registration;
    const TestEnv::ProcessResult r = TestEnv::run(TestEnv::binDir() + "/host_client", args, 110000);
    EXPECT_EQ(r.exitCode, 0);
    return static_cast<int>(r.out.count("\"Status\":\"SUCCESS\""));
}

QStringList loadIds(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) ids << QStringLiteral("LOAD%1:%2").arg(i).arg(me());
    return ids;
}

}  // namespace

// A thousand distinct clients of one user: the user keeps only their share
// of registrations in the settings (32 by default), the rest are refused,
// and no session is left behind.
TEST(SessionFlowTest, ThousandClientsOfOneUserKeepTheirShareAndLeaveNoSession) {
    ServiceRunner service;
    ASSERT_TRUE(service.start({}, "MvQuillaryRequestServer"));
    EXPECT_EQ(registerAndLeave(1000, 0), 32);
    EXPECT_TRUE(noSessionsLeft(loadIds(1000)));
    EXPECT_TRUE(service.isRunning());
    const QSettings settings(KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini", QSettings::IniFormat);
    EXPECT_EQ(QStringList(settings.allKeys()).filter(QRegularExpression("^INIs/LOAD")).size(), 32);
}

TEST(SessionFlowTest, ClientsComingAndGoingLeaveNoMemoryOrFilesBehind) {
    const int kClients = 1000;
    const int kIds = 20;  // few distinct clients: the settings file stays small
    ServiceRunner service;
    // Freed memory is reused at once, so what stays allocated shows in the
    // resident size (the address sanitizer would hold it back otherwise).
    service.setEnv("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=0");
    ASSERT_TRUE(service.start({}, "MvQuillaryRequestServer"));
    EXPECT_EQ(registerAndLeave(kClients, kIds), kClients);  // settles the settings file and the allocator
    ASSERT_TRUE(noSessionsLeft(loadIds(kIds)));
    const qint64 rssBefore = statusValueKb(service.pid(), "VmRSS");
    const int filesBefore = openFiles(service.pid());
    EXPECT_EQ(registerAndLeave(kClients, kIds), kClients);
    EXPECT_EQ(registerAndLeave(kClients, kIds), kClients);
    ASSERT_TRUE(noSessionsLeft(loadIds(kIds)));
    EXPECT_LE(openFiles(service.pid()), filesBefore);
    const qint64 growth = statusValueKb(service.pid(), "VmRSS") - rssBefore;
    EXPECT_LT(growth, 16 * 1024) << "resident size grew by " << growth << " KiB over " << 2 * kClients << " clients";
    ASSERT_TRUE(service.stop(SIGTERM));
    EXPECT_EQ(service.exitCode(), 0);
}
