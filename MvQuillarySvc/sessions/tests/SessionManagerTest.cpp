/*
 * Drives a SessionManager through its request interface and checks replies, session records, the
 * settings file on disk and the notifications it posts. The Sessions fixture wires service,
 * recording IPC manager, settings manager and session manager together and fixes the clock; send()
 * then feeds a request map to process() and hands back the reply. Requests come from request() and
 * registration() and carry the peer's user id as a field, root unless a test replaces it.
 * Parameterised suites cover refusals, token expiry, refreshes and length limits. Tests that need
 * files of another account skip themselves when not run as root.
 */
#include "SessionManager.h"

#include "CommandLine.h"
#include "IPCManager.h"
#include "PeerIdentity.h"
#include "QuillaryService.h"
#include "SettingManager.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSettings>

#include <cstdlib>
#include <memory>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

// GoogleTest finds PrintTo through the namespace of the argument's type. QString and QVariant live
// in the global namespace, so these two overloads must stay outside the anonymous one below.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
static void PrintTo(const QVariant& value, std::ostream* os) { *os << value.typeName() << '(' << value.toString().toStdString() << ')'; }

namespace {

// Token expiries are written relative to this instant, which the fixture also hands to the session
// manager as the current time.
constexpr quint32 kNow = 1700000000u;
constexpr uid_t kNobody = 65534;
const QString kUser = QStringLiteral("HOST-jdoe");
// Client ids have the form application id, colon, user id. This one matches the default arguments
// of request(), so a plain registration() always lands under it.
const QString kClient = QStringLiteral("SKERROW:HOST-jdoe");

QString settingsFile() { return KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini"; }
// Reads the raw entry past the SettingManager, so a protected value shows in its stored form. A
// key that is not there gives an empty string.
QString stored(const QString& key) { return QSettings(settingsFile(), QSettings::IniFormat).value(key).toString(); }

// The IPC manager without servers: what it is asked to post is kept.
class RecordingIpc : public IPCManager {
public:
    using IPCManager::IPCManager;
    // Posts are kept in call order and never cleared, so a test that counts them sees everything
    // since SetUp.
    void post(const QString& clientId, const QVariantMap& message) override { posts.append({clientId, message}); }
    QList<QPair<QString, QVariantMap>> posts;
};

class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings written by an earlier test would otherwise carry over, for example consent or
        // registered INI paths. The file has to go before the SettingManager is built on it.
        QFile::remove(settingsFile());
        setenv("PX_CONFIG_ORDER", "config_envvar", 1);
        ini = TestEnv::root() + "/clients/app.ini";
        ASSERT_TRUE(TestEnv::writeFile(ini, "[General]\n"));
        ipc = std::make_unique<RecordingIpc>(&service);
        settings = std::make_unique<SettingManager>(false, ipc.get());
        sessions = std::make_unique<SessionManager>(&service, ipc.get(), nullptr, settings.get());
        // Links the request names to this manager in the service's dispatch. send() does without
        // it, but processRequest() in the dispatch test depends on it.
        sessions->registerRequests(&service);
        // The token cases sit one second either side of a limit, which can only be tested against
        // a clock that stands still.
        sessions->setClock([] { return kNow; });
    }
    // Reverse order of creation: the session manager was given raw pointers to the other two and
    // must go first. The service is a plain member and outlives all three.
    void TearDown() override {
        sessions.reset();
        settings.reset();
        ipc.reset();
    }

    // A request as the request server hands it on: from root, who may act for anyone.
    static QVariantMap request(const QString& name, const QVariantMap& extra = {}, const QString& appId = "SKERROW",
                               const QString& userId = kUser) {
        QVariantMap message{{"_PROTOCOL", "MVQUILLARYSVC_1"}, {"_REQUEST", name}, {"_APPID", appId},
                            {"_USERID", userId},            {PeerIdentity::kPeerUidKey, 0}};
        // Extra fields go in last and replace a default of the same key, so a test can override
        // even _APPID or the peer's user id this way.
        for (auto it = extra.begin(); it != extra.end(); ++it) message.insert(it.key(), it.value());
        return message;
    }
    // Layers extra over the registration defaults and passes the result to request() as its own
    // extra. A key given here therefore wins over both sets of defaults, including the appId
    // argument.
    QVariantMap registration(const QVariantMap& extra = {}, const QString& appId = "SKERROW") const {
        QVariantMap fields{{"_APPINIPATH", ini}, {"_VERSION", "99.0.0.1"}, {"_DEVICEID", "device-1"},
                           {"_LOCALE", "en_US"}, {"_PROXYTYPE", 3}};
        for (auto it = extra.begin(); it != extra.end(); ++it) fields.insert(it.key(), it.value());
        return request("REGISTER", fields, appId);
    }
    QVariantMap send(const QVariantMap& message) {
        QVariantMap reply;
        sessions->process(message, reply);
        return reply;
    }
    // Signing in is a registration that carries a web user and a token. A failed ASSERT here only
    // leaves this helper, and the calling test goes on.
    void signIn(const QString& token, quint32 expiry) {
        ASSERT_EQ(send(registration({{"_MVUSERID", "web-7"}, {"_OAUTH1TOKEN", token}, {"_TOKENEXPIRYDATE", expiry}}))
                      .value("Status"),
                  "SUCCESS");
    }

    QuillaryService service;
    QString ini;
    std::unique_ptr<RecordingIpc> ipc;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<SessionManager> sessions;
};

// ---- Registration

TEST_F(Sessions, RegistrationKeepsTheClientAndItsDevice) {
    const QVariantMap reply = send(registration({{"_MVUSERID", "web-7"}, {"_VORXGUID", "guid-7"}}));
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_EQ(reply.value("_DEVICEID"), "device-1");  // a copy of the request
    // The settings file was removed in SetUp, so the one setting reported to the client has no
    // value yet.
    EXPECT_EQ(reply.value("Settings").toMap(), QVariantMap({{"AutoSelfUpdate", ""}}));
    const Session session = sessions->session(kClient);
    EXPECT_EQ(session.appId, "SKERROW");
    EXPECT_EQ(session.userId, kUser);
    EXPECT_EQ(session.version, "99.0.0.1");
    // The request says en_US; the session keeps the locale with a hyphen.
    EXPECT_EQ(session.locale, "en-US");
    EXPECT_EQ(session.token, "");
    EXPECT_EQ(session.tokenExpiry, 0u);
    // The web user id alone makes a client signed in; token and expiry are still empty here.
    EXPECT_TRUE(sessions->isSignedIn(kClient));
    EXPECT_EQ(sessions->getVorxGuid(kClient), "guid-7");
    EXPECT_EQ(sessions->getDeviceId(kClient), "device-1");
    EXPECT_EQ(stored("INIs/" + kClient), ini);
    EXPECT_NE(stored("DeviceId/" + kUser), "device-1");  // kept protected
    // The last argument asks for the protected form to be undone, which is why this gives the
    // plain id while the raw entry above does not.
    EXPECT_EQ(settings->getValue("DeviceId/" + kUser, QString(), true), "device-1");
    EXPECT_EQ(settings->getProxyInfo(kUser).proxyType, 3);
}

TEST_F(Sessions, RegistrationThroughTheServiceDispatch) {
    QVariantMap reply;
    // Goes through the service instead of calling process() directly, so it also proves that
    // registerRequests() connected REGISTER to the manager.
    service.processRequest(registration(), reply);
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_TRUE(sessions->isRegistered(kClient));
}

TEST_F(Sessions, ALinkedIniPathIsKeptAsTheFileItNames) {
    const QString link = TestEnv::root() + "/clients/link.ini";
    ASSERT_TRUE(QFile::link(ini, link));
    EXPECT_EQ(send(registration({{"_APPINIPATH", link}})).value("Status"), "SUCCESS");
    // The link was sent but its target is recorded, so pointing the link elsewhere later does not
    // change which file belongs to the client.
    EXPECT_EQ(stored("INIs/" + kClient), ini);
}

// Nothing is merged from the earlier record: the second request names no web user or token, so
// both end up empty instead of keeping token-1. The client id is the same, so the count stays at
// one.
TEST_F(Sessions, ASecondRegistrationReplacesTheWholeRecord) {
    signIn("token-1", kNow + 5000);
    EXPECT_EQ(send(registration({{"_DEVICEID", "device-2"}})).value("Status"), "SUCCESS");
    const Session session = sessions->session(kClient);
    EXPECT_EQ(session.token, "");
    EXPECT_EQ(session.tokenExpiry, 0u);
    EXPECT_EQ(session.mvUserId, "");
    EXPECT_EQ(session.deviceId, "device-2");
    EXPECT_EQ(sessions->sessionCount(), 1);
}

// One unusable INI path with the error it must give. The expected text is the full path followed
// by textEnd, so the empty path yields just " does not exist".
struct RefusalCase {
    const char* name;
    const char* path;  // under the test root; "" stays empty
    int code;
    const char* textEnd;
};
// Lets a failing case show its name instead of a byte dump of the struct. It sits in the same
// namespace as the type so that GoogleTest finds it.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RegistrationRefusal : public Sessions, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RegistrationRefusal, MakesNoSession) {
    // The empty case must skip the prefix, or it would name the test root, an existing folder, and
    // no longer test an empty path.
    const QString path = *GetParam().path ? TestEnv::root() + GetParam().path : QString();
    const QVariantMap reply = send(registration({{"_APPINIPATH", path}}));
    EXPECT_EQ(reply.value("Status"), "ERROR");
    EXPECT_EQ(reply.value("ErrorCode").toInt(), GetParam().code);
    EXPECT_EQ(reply.value("ErrorString").toString(), path + GetParam().textEnd);
    EXPECT_FALSE(sessions->isRegistered(kClient));
    EXPECT_EQ(stored("INIs/" + kClient), "");
}

// A folder does exist, so it gets past the existence check and fails as not writable with code 10,
// where the other two give 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationRefusal,
    ::testing::Values(RefusalCase{"EmptyPath", "", 9, " does not exist"},
                      RefusalCase{"MissingFile", "/clients/none.ini", 9, " does not exist"},
                      RefusalCase{"AFolder", "/clients", 10, " is not writable by HOST-jdoe"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A peer that is not root: nobody, whose user id comes from the account.
TEST_F(Sessions, AClientRegistersOnlyFilesOfItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another account";
    const QString nobody = PeerIdentity::userIdOfUid(kNobody);
    ASSERT_FALSE(nobody.isEmpty());
    QVariantMap message = registration();
    message["_USERID"] = nobody;
    // The claimed user and the peer's user id now agree, so the identity check passes and the
    // outcome depends on the file alone.
    message[PeerIdentity::kPeerUidKey] = kNobody;
    const QString clientId = "SKERROW:" + nobody;
    TestEnv::openRootToOthers();  // the file is resolved as nobody

    QVariantMap reply = send(message);  // the file is root's
    EXPECT_EQ(reply.value("ErrorCode").toInt(), SessionManager::kIniNotWritableCode);
    EXPECT_EQ(reply.value("ErrorString").toString(), ini + " is not writable by " + nobody);
    EXPECT_FALSE(sessions->isRegistered(clientId));

    // Only the owner of the file changes; the very same message is then accepted.
    ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), kNobody, kNobody), 0);
    reply = send(message);
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_TRUE(sessions->isRegistered(clientId));
    EXPECT_EQ(stored("INIs/" + clientId), ini);

    // Nor may it register, or refresh a token, as another user.
    message["_USERID"] = kUser;
    reply = send(message);
    EXPECT_EQ(reply.value("ErrorCode").toInt(), QuillaryService::kUserMismatchCode);
    EXPECT_FALSE(sessions->isRegistered(kClient));
    // This registration comes from root, which may act for the other user, and sets up the token
    // that the refresh below must leave alone.
    signIn("token-1", kNow + 5000);
    QVariantMap refresh = request("REFRESHQUORIDTOKEN", {{"_MVUSERID", "web-7"}, {"_OAUTH1TOKEN", "stolen"}});
    // request() fills in root as the peer. Replacing it makes the refresh come from nobody while
    // _USERID still names the other user.
    refresh[PeerIdentity::kPeerUidKey] = kNobody;
    EXPECT_EQ(send(refresh).value("ErrorCode").toInt(), QuillaryService::kUserMismatchCode);
    EXPECT_EQ(sessions->session(kClient).token, "token-1");
}

TEST(SessionsVersion, AnOlderClientHearsThatTheServiceIsNewer) {
    const QString folder = TestEnv::root() + "/program-sessions";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/settings_probe", folder + "/settings_probe"));
    QFile::setPermissions(folder + "/settings_probe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(TestEnv::writeFile(folder + "/update.ini", "[Update]\nversion=7.1.0.5\n"));
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/app.ini", "[General]\n"));
    TestEnv::ProcessResult result =
        TestEnv::run(folder + "/settings_probe", {"register", TestEnv::root() + "/app.ini", "7.0.9.1"});
    EXPECT_EQ(result.out, "SERVICE_UPDATED\n") << result.err.constData();
    result = TestEnv::run(folder + "/settings_probe", {"register", TestEnv::root() + "/app.ini", "7.1.0.5"});
    EXPECT_EQ(result.out, "SUCCESS\n") << result.err.constData();
}

// ---- Tokens

struct TokenCase {
    const char* name;
    const char* mvUserId;
    const char* token;
    qint64 expiryFromNow;  // 0: expiry 0
    bool valid;
    const char* errorCode;  // nullptr: nothing posted
};
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenValidity : public Sessions, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenValidity, HandsOutOnlyATokenThatStaysValid) {
    const TokenCase& c = GetParam();
    // Zero stands for an expiry of 0, not for kNow itself. Otherwise the offset is added: 900
    // gives 1700000900 and -10 gives 1699999990.
    const quint32 expiry = c.expiryFromNow ? static_cast<quint32>(kNow + c.expiryFromNow) : 0u;
    ASSERT_EQ(send(registration({{"_MVUSERID", c.mvUserId}, {"_OAUTH1TOKEN", c.token}, {"_TOKENEXPIRYDATE", expiry}}))
                  .value("Status"),
              "SUCCESS");
    // Asks exactly once, since each refused token may post a notification and the check below
    // expects a single one.
    EXPECT_EQ(sessions->getValidSessionToken(kClient), c.valid ? QString(c.token) : QString());
    if (!c.errorCode) {
        EXPECT_TRUE(ipc->posts.isEmpty());
        return;
    }
    ASSERT_EQ(ipc->posts.size(), 1);
    EXPECT_EQ(ipc->posts[0].first, kClient);
    const QVariantMap& notification = ipc->posts[0].second;
    EXPECT_EQ(notification.value("_NOTIFICATION"), "TOKENVALIDATIONERROR");
    EXPECT_EQ(notification.value("Source"), "SessionMgr");
    EXPECT_EQ(notification.value("ErrorCode"), c.errorCode);
    EXPECT_EQ(notification.value("RefreshToken"), "true");
    EXPECT_EQ(notification.value("CurrentToken"), c.token);
    EXPECT_EQ(notification.value("CurrentExpiryDate").toUInt(), expiry);
}

// A token needs more than 900 seconds left: 901 is handed out, 900 counts as expired. An expiry of
// 0 is reported as an empty token even though there is one. Without a web user the answer is empty
// too, but nothing is posted, because a signed-out client has no token to renew.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenValidity,
    ::testing::Values(TokenCase{"ValidWellAhead", "web-7", "tok", 3600, true, nullptr},
                      TokenCase{"ValidAt901Seconds", "web-7", "tok", 901, true, nullptr},
                      TokenCase{"ExpiringAt900Seconds", "web-7", "tok", 900, false, "QMX_ERROR_TOKEN_EXPIRED"},
                      TokenCase{"ExpiringAt899Seconds", "web-7", "tok", 899, false, "QMX_ERROR_TOKEN_EXPIRED"},
                      TokenCase{"Expired", "web-7", "tok", -10, false, "QMX_ERROR_TOKEN_EXPIRED"},
                      TokenCase{"ExpiryZero", "web-7", "tok", 0, false, "QMX_ERROR_TOKEN_EMPTY"},
                      TokenCase{"EmptyToken", "web-7", "", 3600, false, "QMX_ERROR_TOKEN_EMPTY"},
                      TokenCase{"SignedOut", "", "tok", 3600, false, nullptr}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// The client is still notified, with an empty token and expiry 0 in place of session data. Looking
// up the unknown id must not create a record as a side effect.
TEST_F(Sessions, AnInvalidTokenReportForAnUnknownClientMakesNoSession) {
    sessions->onQuoridTokenInvalid("Other:HOST-x", "SERVER_SAID_NO", "rejected");
    ASSERT_EQ(ipc->posts.size(), 1);
    EXPECT_EQ(ipc->posts[0].second.value("CurrentToken"), "");
    EXPECT_EQ(ipc->posts[0].second.value("CurrentExpiryDate").toUInt(), 0u);
    EXPECT_EQ(ipc->posts[0].second.value("ErrorMessage"), "rejected");
    EXPECT_FALSE(sessions->isRegistered("Other:HOST-x"));
}

// The fields of a refresh request, and the token and expiry the session must hold afterwards.
struct RefreshCase {
    const char* name;
    QVariantMap fields;
    const char* token;
    quint32 expiry;
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class TokenRefresh : public Sessions, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(TokenRefresh, ReplacesTheTokenOfTheSignedInUserOnly) {
    signIn("old", kNow + 100);
    // The answer is SUCCESS even when the refresh is ignored, so only the session record shows
    // whether it took effect.
    EXPECT_EQ(send(request("REFRESHQUORIDTOKEN", GetParam().fields)).value("Status"), "SUCCESS");
    EXPECT_EQ(sessions->session(kClient).token, GetParam().token);
    EXPECT_EQ(sessions->session(kClient).tokenExpiry, GetParam().expiry);
}

// The web user is compared with regard to case, so WEB-7 changes nothing. Without a token the new
// expiry is dropped as well. A token without an expiry is taken over alone, which pairs "new" with
// the old kNow + 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenRefresh,
    ::testing::Values(
        RefreshCase{"Refreshed", {{"_MVUSERID", "web-7"}, {"_OAUTH1TOKEN", "new"}, {"_TOKENEXPIRYDATE", kNow + 7200}}, "new",
                    kNow + 7200},
        RefreshCase{"UserInOtherCase", {{"_MVUSERID", "WEB-7"}, {"_OAUTH1TOKEN", "new"}, {"_TOKENEXPIRYDATE", kNow + 7200}},
                    "old", kNow + 100},
        RefreshCase{"NoToken", {{"_MVUSERID", "web-7"}, {"_TOKENEXPIRYDATE", kNow + 7200}}, "old", kNow + 100},
        RefreshCase{"NoExpiryKeepsTheOld", {{"_MVUSERID", "web-7"}, {"_OAUTH1TOKEN", "new"}}, "new", kNow + 100}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

// ---- Sign-in, consent and the other requests

TEST_F(Sessions, SignInAndOutKeepTheRegistration) {
    EXPECT_EQ(send(request("REGISTERMVUSER", {{"_MVUSERID", "web-7"}})).value("Status"), "SUCCESS");
    EXPECT_FALSE(sessions->isRegistered(kClient));  // no session: nothing recorded

    send(registration());
    EXPECT_FALSE(sessions->isSignedIn(kClient));
    send(request("REGISTERMVUSER",
                 {{"_MVUSERID", "web-7"}, {"_VORXGUID", "g"}, {"_OAUTH1TOKEN", "tok"}, {"_TOKENEXPIRYDATE", kNow + 3600}}));
    EXPECT_TRUE(sessions->isSignedIn(kClient));
    EXPECT_EQ(sessions->getValidSessionToken(kClient), "tok");

    // Signing out clears the web user, token, expiry and guid, but the registration and its device
    // id stay.
    EXPECT_EQ(send(request("UNREGISTERMVUSER")).value("Status"), "SUCCESS");
    EXPECT_TRUE(sessions->isRegistered(kClient));
    EXPECT_FALSE(sessions->isSignedIn(kClient));
    const Session session = sessions->session(kClient);
    EXPECT_EQ(session.token, "");
    EXPECT_EQ(session.tokenExpiry, 0u);
    EXPECT_EQ(session.vorxGuid, "");
    EXPECT_EQ(session.deviceId, "device-1");
    EXPECT_EQ(sessions->getValidSessionToken(kClient), "");
    // Covers the request for a token after signing out as well: it returned an empty string
    // without a notification.
    EXPECT_TRUE(ipc->posts.isEmpty());
}

TEST_F(Sessions, ConsentIsKeptPerUserAndCountsEvenWhenRefused) {
    send(registration());
    // Registering alone does not list a client here; its user must first have answered the privacy
    // question. The answer 0 is enough.
    EXPECT_TRUE(settings->getRegisteredClients().isEmpty());
    EXPECT_EQ(send(request("PRIVACYPOLICYACCEPTED", {{"_PRIVACYPOLICYACCEPTED", 0}})).value("Status"), "SUCCESS");
    EXPECT_EQ(stored("PrivacyPolicy/" + kUser), "0");
    EXPECT_EQ(settings->getRegisteredClients(), QStringList({kClient}));

    // Another application of the same user answers differently. The entry is keyed by user, so its
    // 1 replaces the 0, and both clients are now listed, in sorted order.
    send(registration({{"_PRIVACYPOLICYACCEPTED", 1}}, "Installer"));
    EXPECT_EQ(stored("PrivacyPolicy/" + kUser), "1");
    EXPECT_EQ(settings->getRegisteredClients(), QStringList({"Installer:" + kUser, kClient}));
}

TEST_F(Sessions, ConsentInDeploymentModeIsStored) {
    // The service takes its mode from the command line while it is constructed, so the arguments
    // must be set first. They are cleared right afterwards to keep later tests in normal mode; the
    // object keeps the mode it started with.
    CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", TestEnv::root() + "/image/deploy.ini"});
    QuillaryService deployment;
    CommandLine::instance()->setCommandline({});
    ASSERT_EQ(deployment.mode(), QuillaryService::DeploymentMode);
    SessionManager deployed(&deployment, ipc.get(), nullptr, settings.get());
    QVariantMap reply;
    deployed.process(registration({{"_PRIVACYPOLICYACCEPTED", 1}}), reply);
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_EQ(stored("PrivacyPolicy/" + kUser), "1");
}

TEST_F(Sessions, UnregistrationAndSubscriptionReplies) {
    send(registration());
    // The reply starts as a copy of the request, so a field the service does not use comes back
    // too.
    QVariantMap reply = send(request("SUBSCRIBE", {{"Extra", "kept"}}));
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_EQ(reply.value("Extra"), "kept");
    EXPECT_EQ(send(request("UNSUBSCRIBE")).value("Status"), "SUCCESS");
    EXPECT_TRUE(sessions->isRegistered(kClient));
    EXPECT_EQ(send(request("UNREGISTER")).value("Status"), "SUCCESS");
    EXPECT_FALSE(sessions->isRegistered(kClient));
    EXPECT_EQ(stored("INIs/" + kClient), ini);  // the settings stay

    // The name begins with a known request but must match as a whole, so it is refused as unknown.
    reply = send(request("REGISTERAGAIN"));
    EXPECT_EQ(reply.value("Status"), "ERROR");
    EXPECT_EQ(reply.value("ID"), "-2");
    EXPECT_EQ(reply.value("ErrorCode").toInt(), 3);
    EXPECT_EQ(reply.value("ErrorString"), "Unknown request.");
}

TEST_F(Sessions, DeviceIdsAndClientIdsWithoutSessions) {
    ASSERT_TRUE(settings->setValue("DeviceId/" + kUser, "stored-device", true));
    EXPECT_EQ(sessions->getDeviceId("Any:" + kUser), "stored-device");
    // A second colon keeps the id from matching the stored entry, although it ends in the same
    // user.
    EXPECT_EQ(sessions->getDeviceId("Any:x:" + kUser), "");
    // Unlike the device id, the user id is not worked out from the client id; it needs a session.
    EXPECT_EQ(sessions->getUserId("Any:" + kUser), "");

    for (const char* appId : {"Zeta", "Alpha", "SKERROW"}) send(registration({}, appId));
    QStringList clientIds;
    EXPECT_TRUE(sessions->getClientIds(clientIds));
    // Ids come back sorted, not in the order of registration, where Zeta was first.
    EXPECT_EQ(clientIds, QStringList({"Alpha:" + kUser, "SKERROW:" + kUser, "Zeta:" + kUser}));
}

TEST_F(Sessions, AThousandDisconnectedClientsLeaveNoSession) {
    // Far more clients than one user keeps by default.
    QSettings(settingsFile(), QSettings::IniFormat).setValue("Limits/MaxClientsPerUser", 1000);
    // The limit must be in the file before the managers are rebuilt. The session manager goes
    // first because it still points to the settings manager being replaced.
    sessions.reset();
    settings = std::make_unique<SettingManager>(false, ipc.get());
    sessions = std::make_unique<SessionManager>(&service, ipc.get(), nullptr, settings.get());
    sessions->registerRequests(&service);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(send(registration({}, QStringLiteral("App%1").arg(i))).value("Status"), "SUCCESS") << i;
    }
    EXPECT_EQ(sessions->sessionCount(), 1000);
    // A disconnect of a client that never registered must pass without effect.
    emit ipc->clientDisconnected(QStringLiteral("Unknown:HOST-x"));
    for (int i = 0; i < 1000; ++i) emit ipc->clientDisconnected(QStringLiteral("App%1:%2").arg(i).arg(kUser));
    // No event loop runs in between, so the sessions must be removed while the signal is being
    // emitted.
    EXPECT_EQ(sessions->sessionCount(), 0);
}

TEST_F(Sessions, TestCrashWithoutTheSwitchOnlyAnswers) {
    unsetenv("SK_ENABLE_TEST_CRASH");
    EXPECT_EQ(send(request("TEST_CRASH")).value("Status"), "SUCCESS");
}

TEST_F(Sessions, TestCrashWithTheSwitchEndsTheProcess) {
    // In this style the child process starts the test program anew and runs only this test,
    // instead of continuing a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("SK_ENABLE_TEST_CRASH", "1", 1);
    // Nothing may catch the crash on its way out, as in the service.
    EXPECT_DEATH([this]() noexcept { send(request("TEST_CRASH")); }(), "");
    unsetenv("SK_ENABLE_TEST_CRASH");
}

}  // namespace

namespace {

// ---- What a client can make the service keep

struct BoundCase {
    const char* name;
    const char* key;
    int length;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class SessionsBounds : public Sessions, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(SessionsBounds, ARegistrationWithAnOverlongValueIsRefusedAndKeepsNothing) {
    const BoundCase& c = GetParam();
    // The value overrides the default for its key, _APPID included, because extra fields are
    // inserted last.
    QVariantMap message = registration({{c.key, QString(c.length, QLatin1Char('x'))}});
    const QVariantMap reply = send(message);
    EXPECT_EQ(reply.value("ErrorCode").toInt(), SessionManager::kTooLongCode);
    // Identifiers are limited to 256 characters, the other fields to 4096. For _APPID the text
    // reads "_APPID is longer than 256 characters."
    EXPECT_EQ(reply.value("ErrorString").toString(), QString("%1 is longer than").arg(c.key) +
                                                         (QString(c.key) == "_APPID" || QString(c.key) == "_DEVICEID" ? " 256" : " 4096") +
                                                         " characters.");
    EXPECT_EQ(sessions->sessionCount(), 0);
    // Searches the raw file, so that a piece of the value is found under whatever key it might
    // have been saved.
    EXPECT_FALSE(TestEnv::readFile(settingsFile()).contains("xxxxxxxxxx"));
    const QSettings stored(settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(QStringList(stored.allKeys()).filter("INIs/").isEmpty());
}

// 257 and 4097 lie one above their limits; the other two lengths are far beyond them.
INSTANTIATE_TEST_SUITE_P(
    Keys, SessionsBounds,
    ::testing::Values(BoundCase{"application_id", "_APPID", 257}, BoundCase{"device_id", "_DEVICEID", 100000},
                      BoundCase{"ini_path", "_APPINIPATH", 4097}, BoundCase{"proxy_password", "_PROXYPASSWORD", 5000}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST_F(Sessions, AUserKeepsAtMostTheirShareOfRegistrations) {
    // Thirty-two registrations, APP0 to APP31, fill the default share of one user, so the next new
    // application is refused.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(send(registration({}, QString("APP%1").arg(i))).value("Status"), "SUCCESS") << i;
    const QVariantMap refused = send(registration({}, "ONEMORE"));
    EXPECT_EQ(refused.value("ErrorCode").toInt(), SessionManager::kTooManyClientsCode);
    EXPECT_FALSE(sessions->isRegistered("ONEMORE:" + kUser));
    // A client registered before may register again.
    EXPECT_EQ(send(registration({}, "APP7")).value("Status"), "SUCCESS");
}

TEST_F(Sessions, TheSettingsFileIsReadableByTheServiceOnly) {
    ASSERT_EQ(send(registration()).value("Status"), "SUCCESS");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(settingsFile()).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// ---- A client's INI file is the client's: resolved, read and written as its account

class SessionsAsNobody : public Sessions {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another account";
        Sessions::SetUp();
        TestEnv::openRootToOthers();
        nobody = PeerIdentity::userIdOfUid(kNobody);
        ASSERT_FALSE(nobody.isEmpty());
        folder = TestEnv::root() + "/home-nobody";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    }
    // The user is always nobody, while peer says who sends the request: 0 for root acting on their
    // behalf, kNobody for the user in person. No _LOCALE is sent.
    QVariantMap registrationOf(const QString& path, uid_t peer) const {
        QVariantMap message = request("REGISTER", {{"_APPINIPATH", path}, {"_VERSION", "99.0.0.1"}}, "SKERROW", nobody);
        message[PeerIdentity::kPeerUidKey] = peer;
        return message;
    }
    QString nobody;
    QString folder;
};

TEST_F(SessionsAsNobody, RootRegisteringForAUserRecordsThatUsersAccount) {
    const QString clientId = "SKERROW:" + nobody;
    // Root's own file is not the user's to write, whoever registers it.
    QVariantMap reply = send(registrationOf(ini, 0));
    EXPECT_EQ(reply.value("ErrorCode").toInt(), SessionManager::kIniNotWritableCode);
    const QString own = folder + "/app.ini";
    ASSERT_TRUE(TestEnv::writeFile(own, "[General]\nLocale=de_DE\n"));
    // The test runs as root and so creates the file as root's; it has to be handed over before the
    // registration can pass.
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
    reply = send(registrationOf(own, 0));
    ASSERT_EQ(reply.value("Status"), "SUCCESS");
    // Makes the service write to the client's INI file, so that the owner check below says
    // something about how it was written.
    settings->setUpdateLastCheck(clientId, "now");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);  // written as the user
    // The value was in the file before the write and must have survived it.
    EXPECT_EQ(settings->getLocale(clientId), "de_DE");
}

TEST_F(SessionsAsNobody, FilesInFoldersTheUserCannotEnterLookMissingAndAreNotRead) {
    const QString hidden = TestEnv::root() + "/root-only";
    ASSERT_TRUE(QDir().mkpath(hidden));
    // The folder belongs to root, so with this mode nobody cannot even look up names inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
    ASSERT_TRUE(TestEnv::writeFile(hidden + "/exists.ini", "[General]\n"));
    // Both replies must carry the same code, so that the user cannot tell from them which files
    // exist in a folder closed to them.
    const QVariantMap existing = send(registrationOf(hidden + "/exists.ini", kNobody));
    const QVariantMap missing = send(registrationOf(hidden + "/missing.ini", kNobody));
    EXPECT_EQ(existing.value("ErrorCode").toInt(), SessionManager::kIniMissingCode);
    EXPECT_EQ(missing.value("ErrorCode").toInt(), SessionManager::kIniMissingCode);

    // A registered file later swapped for a link to a file only root may read.
    const QString own = folder + "/app.ini";
    ASSERT_TRUE(TestEnv::writeFile(own, "[General]\nLocale=de_DE\n"));
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(send(registrationOf(own, kNobody)).value("Status"), "SUCCESS");
    ASSERT_TRUE(TestEnv::writeFile(hidden + "/secret.ini", "[General]\nLocale=secret_LOCALE\n"));
    ASSERT_TRUE(QFile::remove(own));
    ASSERT_TRUE(QFile::link(hidden + "/secret.ini", own));
    // The path on record is unchanged but now leads to a file nobody cannot open. The locale falls
    // back to the service's own, and secret_LOCALE never appears.
    EXPECT_EQ(settings->getLocale("SKERROW:" + nobody), settings->serviceLocale());
}

}  // namespace
