/*
 * Starts a real QuillaryService for each test and checks how it routes or refuses messages. Apart
 * from the last test, messages are plain maps passed straight to processIPCMessage, and the reply
 * map, the handlers reached and the log text are compared with what is expected. fromPeer adds the
 * sender's uid and pid; a message without them counts as built by the service itself.
 * RecordingHandler objects registered under chosen names show where a message ended up. Requests
 * that depend on a registered client need registerClient first. The last test talks over the real
 * socket, because it is about which thread gives the answer.
 */
#include "QuillaryService.h"

#include "CommandLine.h"
#include "IPCEndpoint.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "PeerIdentity.h"
#include "QuillaryServiceRequestHandler.h"
#include "SdsHandler.h"
#include "SessionManager.h"
#include "SettingManager.h"

#include "CaseTwinAccount.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The usual uid of the unprivileged account nobody on Linux. It plays the caller who is neither
// root nor the account running the tests.
const uid_t kNobody = 65534;
// Compared with regard to case: the same text in lower case is refused with code 5 in the table
// below.
const QString kProtocol = QStringLiteral("MVQUILLARYSVC_1");

// Built from the effective uid, so a request naming me() agrees with a peer uid of geteuid() in
// the check of _USERID against the caller.
QString me() { return PeerIdentity::userIdOfUid(geteuid()); }
QString nobody() { return PeerIdentity::userIdOfUid(kNobody); }

// Works on a copy, so one message can be sent as several callers. insert replaces peer keys that
// are already there. The default pid suits tests where only the uid counts; the proxy tests pass
// their own.
QVariantMap fromPeer(QVariantMap message, qint64 uid, qint64 pid = 999999) {
    message.insert(PeerIdentity::kPeerUidKey, uid);
    message.insert(PeerIdentity::kPeerPidKey, pid);
    return message;
}

// Fills in the fields that validation looks at, so a test can spoil a single one and know which
// check refused the message.
QVariantMap request(const QString& name, const QString& userId, const QString& appId = QStringLiteral("TESTAPP")) {
    return {{"_REQUEST", name}, {"_APPID", appId}, {"_USERID", userId}, {"_PROTOCOL", kProtocol}, {"_VERSION", "1.0.0.0"}};
}

// Records what reaches it and answers with a marker.
class RecordingHandler : public QuillaryServiceRequestHandler {
public:
    // Without a service the handler does not unregister itself. That is enough for one local to a
    // test body when nothing is dispatched after the body ends; otherwise the test must unregister
    // it by hand.
    explicit RecordingHandler(QuillaryService* service = nullptr) : m_service(service) {}
    // Unregisters itself, as every handler that can go before the service must.
    ~RecordingHandler() override {
        // No name is passed: one call drops all names this handler was registered under.
        if (m_service) m_service->unregisterRequestHandler(this);
    }
    // Left empty because each test registers the handler under the names it needs.
    void registerRequests(QuillaryService*) override {}
    void process(const QVariantMap& request, QVariantMap& response) override {
        // Recorded before answering, so a test can count the calls afterwards. An empty list means
        // the message was refused or went elsewhere.
        seen << request;
        response.insert(QStringLiteral("Handled"), true);
    }
    QList<QVariantMap> seen;

private:
    // Not owned, and may be null. When set, the service must outlive this handler, since the
    // destructor calls into it.
    QuillaryService* m_service;
};

class QuillaryServiceDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The command line is shared by the whole process and the service takes its mode from it,
        // so it is reset before the service is constructed. With no switches that is service mode.
        CommandLine::instance()->setCommandline({QStringLiteral("MvQuillarySvc")});
        service = std::make_unique<QuillaryService>();
        service->start();
    }
    QVariantMap call(const QVariantMap& message) {
        // Starts empty, so whatever comes back was put there by the service. A map that is still
        // empty means the message got no answer at all.
        QVariantMap result;
        service->processIPCMessage(message, result);
        return result;
    }
    // Registers a client of this account through the real session manager.
    void registerClient(const QString& appId) {
        const QString ini = TestEnv::root() + QStringLiteral("/client-%1.ini").arg(appId);
        // A failing ASSERT leaves only this helper, not the test that called it, so later failures
        // in that test may just follow from this one.
        ASSERT_TRUE(TestEnv::writeFile(ini, "[General]\n"));
        QVariantMap message = request(QStringLiteral("REGISTER"), me(), appId);
        message.insert(QStringLiteral("_APPINIPATH"), ini);
        // Sent without peer data, so the comparison of _USERID with a foreign caller does not come
        // into play.
        const QVariantMap reply = call(message);
        ASSERT_EQ(reply.value("Status").toString(), "SUCCESS") << MvQuillaryUtil::toLoggingString(reply, 1).toStdString();
        // A client is known by application and user joined with a colon, for example "TESTAPP:"
        // followed by me().
        ASSERT_TRUE(service->sessionManager()->isRegistered(appId + ":" + me()));
    }
    // Registers a client of nobody, as nobody (its INI file is nobody's).
    void registerNobodysClient(const QString& appId) {
        TestEnv::openRootToOthers();
        const QString ini = TestEnv::root() + QStringLiteral("/nobody-%1.ini").arg(appId);
        ASSERT_TRUE(TestEnv::writeFile(ini, "[General]\n"));
        // Giving a file to another account needs root, so a test that uses this helper has to skip
        // itself first when it runs as anyone else.
        ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), kNobody, kNobody), 0);
        QVariantMap message = request(QStringLiteral("REGISTER"), nobody(), appId);
        message.insert(QStringLiteral("_APPINIPATH"), ini);
        // The peer uid must be nobody's as well; a REGISTER whose _USERID belongs to someone other
        // than the caller is refused with code 7.
        const QVariantMap reply = call(fromPeer(message, kNobody));
        ASSERT_EQ(reply.value("Status").toString(), "SUCCESS") << MvQuillaryUtil::toLoggingString(reply, 1).toStdString();
    }
    // Reads the whole file again at each call, so it also finds lines written by earlier steps,
    // not just by the last message.
    static QString logText() { return QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath())); }

    // Outlives the test body, and so also the handlers declared in it.
    std::unique_ptr<QuillaryService> service;
};

// message and text are functions because they look up the current account through me(); this way
// it happens while the test runs and not when gtest collects the cases.
struct ValidationCase {
    const char* name;
    std::function<QVariantMap()> message;
    int code;
    std::function<QString()> text;
};
// gtest finds this through the namespace of the type and prints the case name on failure instead
// of the bytes of the struct.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class QuillaryServiceValidationTest : public QuillaryServiceDispatchTest,
                                      public ::testing::WithParamInterface<ValidationCase> {};

// Changes only its own copy. Removing a key that is not there does nothing, so a misspelt key
// would leave a valid message.
QVariantMap without(QVariantMap m, const char* key) {
    m.remove(QLatin1String(key));
    return m;
}
// Replaces the value if the key exists, which lets a case put a list or a map where text is
// expected.
QVariantMap with(QVariantMap m, const char* key, const QVariant& value) {
    m.insert(QLatin1String(key), value);
    return m;
}

}  // namespace

TEST_P(QuillaryServiceValidationTest, RefusesWithCodeAndText) {
    RecordingHandler handler;
    // INSTALL, UNREGISTER, REGISTER and even the empty name have a handler, so for these an
    // untouched handler proves that validation stopped the message, not that the lookup found
    // nobody.
    for (const char* name : {"INSTALL", "UNREGISTER", "REGISTER", ""}) service->registerRequestHandler(name, &handler);
    const QVariantMap reply = call(GetParam().message());
    EXPECT_EQ(reply.value("Status").toString(), "ERROR");
    EXPECT_EQ(reply.value("ErrorCode").toInt(), GetParam().code);
    EXPECT_EQ(reply.value("ErrorString").toString(), GetParam().text());
    // Status, ErrorCode and ErrorString are the whole reply; nothing of the request is sent back
    // with a refusal.
    EXPECT_EQ(reply.size(), 3);
    EXPECT_TRUE(handler.seen.isEmpty());
    EXPECT_TRUE(logText().contains("QuillaryService::processRequest: validateRequest failed: " + GetParam().text()));
}

// Each case breaks one rule: code 3 is for a missing request name, 4 for missing ids, 5 for the
// protocol, 6 for a client not yet registered and 7 for a _USERID that is not the caller's. A
// value of the wrong type counts as missing: a map as _REQUEST gives 3, a list as _USERID gives 4.
// The last argument turns the case name into the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, QuillaryServiceValidationTest,
    ::testing::Values(
        ValidationCase{"emptyRequest", [] { return request("", me()); }, 3, [] { return QString("_REQUEST is null."); }},
        ValidationCase{"requestIsAMap", [] { return with(request("", me()), "_REQUEST", QVariantMap{{"a", 1}}); }, 3,
                       [] { return QString("_REQUEST is null."); }},
        ValidationCase{"noAppId", [] { return without(request("INSTALL", me()), "_APPID"); }, 4,
                       [] { return QString("_APPID and/or _SERID are missing."); }},
        ValidationCase{"noUserId", [] { return without(request("INSTALL", me()), "_USERID"); }, 4,
                       [] { return QString("_APPID and/or _SERID are missing."); }},
        ValidationCase{"userIdIsAList", [] { return with(request("INSTALL", me()), "_USERID", QVariantList{1, 2}); }, 4,
                       [] { return QString("_APPID and/or _SERID are missing."); }},
        ValidationCase{"installWithoutProtocol", [] { return without(request("INSTALL", me()), "_PROTOCOL"); }, 5,
                       [] { return QString("_PROTOCOL is invalid."); }},
        ValidationCase{"protocolInOtherCase", [] { return with(request("REGISTER", me()), "_PROTOCOL", "mvquillarysvc_1"); },
                       5, [] { return QString("_PROTOCOL is invalid."); }},
        ValidationCase{"unregisterBeforeRegister", [] { return request("UNREGISTER", me()); }, 6,
                       [] { return "TESTAPP:" + me() + " is not registered."; }},
        ValidationCase{"registerForAnotherUser", [] { return fromPeer(request("REGISTER", me()), kNobody); }, 7,
                       [] { return QString("_USERID does not match the caller."); }},
        ValidationCase{"subscribeForAnotherUser", [] { return fromPeer(request("SUBSCRIBE", "CORP-jdoe"), kNobody); }, 7,
                       [] { return QString("_USERID does not match the caller."); }}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST_F(QuillaryServiceDispatchTest, OwnUserPassesAndUnknownNameIsAnInvalidRequest) {
    // Registered first, so that a missing registration cannot be what stops the request before its
    // name is looked up.
    registerClient(QStringLiteral("TESTAPP"));
    QVariantMap message = request(QStringLiteral("NOSUCHREQUEST"), me());
    message.insert(QStringLiteral("_OAUTH1TOKEN"), QStringLiteral("s3cr3t-token"));
    const QVariantMap reply = call(fromPeer(message, geteuid()));
    EXPECT_EQ(reply.value("Status").toString(), "ERROR");
    EXPECT_EQ(reply.value("ErrorCode").toInt(), 3);
    const QString text = reply.value("ErrorString").toString();
    ASSERT_TRUE(text.startsWith("Invalid request: "));
    QVariantMap echoed;
    // "Invalid request: " is 17 characters long, so mid(17) leaves just the JSON of the echoed
    // message.
    ASSERT_TRUE(MvQuillaryUtil::JsonToQVariantMap(text.mid(17), echoed));
    // The message as sent, without the server's peer data, credentials masked.
    QVariantMap masked = message;
    masked.insert(QStringLiteral("_OAUTH1TOKEN"), QStringLiteral("***"));
    EXPECT_EQ(echoed, masked);
    EXPECT_FALSE(text.contains("s3cr3t-token"));
    EXPECT_TRUE(logText().contains("QuillaryService::processRequest: unknown request: "));
    // The log line for the unknown request carries the message too, so the token has to be masked
    // there as well as in the reply.
    EXPECT_FALSE(logText().contains("s3cr3t-token"));
}

TEST_F(QuillaryServiceDispatchTest, LooksUpRequestThenNotificationThenProtocol) {
    RecordingHandler byRequest, byNotification, byProtocol, replaced;
    service->registerRequestHandler("PING", &replaced);
    service->registerRequestHandler("PING", &byRequest);  // a later registration replaces the earlier
    service->registerRequestHandler("NOTE", &byNotification);
    service->registerRequestHandler("SDS-V1", &byProtocol);
    registerClient(QStringLiteral("TESTAPP"));
    // This message could match by request, by notification name or by protocol. Only the handler
    // for PING may get it.
    QVariantMap message = request("PING", me());
    message.insert("_NOTIFICATION", "NOTE");
    EXPECT_TRUE(call(message).value("Handled").toBool());
    EXPECT_EQ(byRequest.seen.size(), 1);
    EXPECT_TRUE(replaced.seen.isEmpty());
    // With no _REQUEST the notification name decides, although a handler for the protocol exists
    // too.
    EXPECT_TRUE(call({{"_NOTIFICATION", "NOTE"}, {"_PROTOCOL", "SDS-V1"}}).value("Handled").toBool());
    // Still one after two messages carrying NOTE: the first went to the request handler and was
    // not delivered a second time.
    EXPECT_EQ(byNotification.seen.size(), 1);
    // A document-store command carries no `_REQUEST`: not validated, found by protocol.
    EXPECT_TRUE(call(fromPeer({{"_COMMAND", "VERSION"}, {"_PROTOCOL", "SDS-V1"}}, 0)).value("Handled").toBool());
    EXPECT_EQ(byProtocol.seen.size(), 1);
}

TEST_F(QuillaryServiceDispatchTest, CommandsOnlyFromPrivilegedCallers) {
    RecordingHandler store;
    service->registerRequestHandler("SDS-V1", &store);
    // Has no _REQUEST, so the checks on application, user and registration do not apply. The
    // caller's uid is what decides here.
    const QVariantMap command{{"_COMMAND", "CREATE"}, {"_PROTOCOL", "SDS-V1"}, {"_COLLECTION", "_Asset"}};
    const QVariantMap refused = call(fromPeer(command, kNobody));
    EXPECT_EQ(refused.value("Status").toString(), "ERROR");
    EXPECT_EQ(refused.value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode);
    EXPECT_EQ(refused.value("ErrorString").toString(), "Commands are accepted only from privileged callers.");
    // The refusal speaks both forms: Status and ErrorCode as for requests, and _ERROR as in the
    // replies of the document store.
    EXPECT_EQ(refused.value("_ERROR").toString(), "ACCESS-DENIED");
    EXPECT_TRUE(store.seen.isEmpty());
    EXPECT_TRUE(call(fromPeer(command, 0)).value("Handled").toBool());
    EXPECT_TRUE(call(fromPeer(command, geteuid())).value("Handled").toBool());
    EXPECT_TRUE(call(command).value("Handled").toBool());  // built by the service itself
    // One each for root, the service's own account and the message without peer data. The refused
    // call adds nothing.
    EXPECT_EQ(store.seen.size(), 3);
}

TEST_F(QuillaryServiceDispatchTest, ProxyEventsOnlyFromLaunchedProxies) {
    // The Source value makes this a proxy event. The peer uid stays nobody's in all the calls that
    // carry peer data, so only the pid can make the difference.
    QVariantMap event{{"Source", "MvQuillarySvcProxy"}, {"Target", "InstallMgr"}, {"Signal", "copyFinished"}};
    const QVariantMap refused = call(fromPeer(event, kNobody, 4242));
    EXPECT_EQ(refused.value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode);
    EXPECT_EQ(refused.value("ErrorString").toString(), "Proxy events are accepted only from processes the service started.");
    EXPECT_TRUE(logText().contains("QuillaryService::processProxyEvent: refused a proxy event"));

    // From here on pid 4242 counts as a process the service started, and the same message that was
    // just refused is let through.
    service->launchedProcesses().add(4242);
    // Accepted: the transaction manager answers it.
    EXPECT_EQ(call(fromPeer(event, kNobody, 4242)).value("Status").toString(), "SUCCESS");
    EXPECT_EQ(call(fromPeer(event, kNobody, 4243)).value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode);
    service->launchedProcesses().remove(4242);
    // The list is consulted for each message, so a pid loses its right as soon as it is removed.
    // This matters because the system may give a finished process's pid to another one.
    EXPECT_EQ(call(fromPeer(event, kNobody, 4242)).value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode);
    // A proxy message never reaches the request handlers, whatever it carries.
    RecordingHandler handler;
    service->registerRequestHandler("REGISTER", &handler);
    event.insert("_REQUEST", "REGISTER");
    // Sent without peer data, so it is not refused for its pid. Source alone keeps it away from
    // the REGISTER handler.
    call(event);
    EXPECT_TRUE(handler.seen.isEmpty());
}

TEST_F(QuillaryServiceDispatchTest, ProxyEventTargetsAreChecked) {
    // These messages carry no peer data, so they pass the check on launched processes and only the
    // target is tested.
    EXPECT_EQ(call({{"Source", "MvQuillarySvcProxy"}, {"Target", "DownloadMgr"}}).value("Status").toString(), "SUCCESS");
    // An unknown target is logged but not answered: the reply has no Status, not even an error.
    EXPECT_TRUE(call({{"Source", "MvQuillarySvcProxy"}, {"Target", "Elsewhere"}}).isEmpty());
    EXPECT_TRUE(call({{"Source", "MvQuillarySvcProxy"}}).isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains("QuillaryService::processProxyEvent: message has no target"));
    // Two, because a missing target is logged as missing and then as unknown too: once for
    // "Elsewhere" and once for the message without a target.
    EXPECT_EQ(log.count("QuillaryService::processProxyEvent: message has unknown target"), 2);
    // "Source" compares exactly: another spelling is an ordinary message.
    const QVariantMap other = call(fromPeer({{"Source", "mvquillarysvcproxy"}, {"_REQUEST", ""}}, 0));
    // Code 3 comes from the validation of an empty _REQUEST, which shows that the message took the
    // ordinary path.
    EXPECT_EQ(other.value("ErrorCode").toInt(), 3);
}

TEST_F(QuillaryServiceDispatchTest, ProxyTypeChangesOnlyTheVerifiedUsersProxy) {
    QVariantMap subscribe = request("SUBSCRIBE", nobody());
    subscribe.insert("_PROXYTYPE", 3);
    subscribe.insert("_PROXYHOSTNAME", "proxy.example");
    subscribe.insert("_PROXYPORT", 3128);
    // Same proxy data, but naming the test's account while nobody sends it. It goes first, so the
    // empty setting below shows that the refusal came before anything was stored.
    QVariantMap forged = subscribe;
    forged.insert("_USERID", me());
    EXPECT_EQ(call(fromPeer(forged, kNobody)).value("ErrorCode").toInt(), 7);
    SettingManager* settings = service->settingManager();
    EXPECT_TRUE(settings->getValue(QStringLiteral("Proxy/%1.ProxyType").arg(me())).isEmpty());

    // The reply is not looked at; the stored settings tell whether the message took effect.
    call(fromPeer(subscribe, kNobody));
    // The key contains the user id, so each user has separate proxy settings. The number 3 is read
    // back as the text "3".
    EXPECT_EQ(settings->getValue(QStringLiteral("Proxy/%1.ProxyType").arg(nobody())), "3");
    EXPECT_EQ(settings->getValue(QStringLiteral("Proxy/%1.ProxyHostname").arg(nobody())), "proxy.example");
}

// nobody may not speak for an account whose name differs from its own only
// in case: neither register for it nor rewrite its proxy.
TEST_F(QuillaryServiceDispatchTest, AnAccountNamedAlikeInOtherCaseIsAnotherAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test account";
    const CaseTwinAccount twin;
    if (!twin.made()) GTEST_SKIP() << "could not make an account whose name differs from nobody only in case";
    // This id and nobody's differ only in letter case, so a comparison that ignores case would
    // take one account for the other.
    const QString twinId = PeerIdentity::userIdOfUid(twin.uid());
    QVariantMap subscribe = request("SUBSCRIBE", twinId);
    subscribe.insert("_PROXYTYPE", 3);
    subscribe.insert("_PROXYHOSTNAME", "proxy.example");
    subscribe.insert("_PROXYPORT", 3128);
    EXPECT_EQ(call(fromPeer(subscribe, kNobody)).value("ErrorCode").toInt(), 7);
    EXPECT_TRUE(service->settingManager()->getValue(QStringLiteral("Proxy/%1.ProxyType").arg(twinId)).isEmpty());
    EXPECT_EQ(call(fromPeer(request("REGISTER", twinId), kNobody)).value("ErrorCode").toInt(), 7);
    // The other direction: the twin may not register for nobody either.
    EXPECT_EQ(call(fromPeer(request("REGISTER", nobody()), twin.uid())).value("ErrorCode").toInt(), 7);
}

TEST_F(QuillaryServiceDispatchTest, HandlersThatUnregisterAreNeverCalledAfterDeletion) {
    registerClient(QStringLiteral("SKERROW"));
    const QString name = "CHECKNOW:SKERROW:" + me();
    // Gets the service, so that its destructor takes it out of the dispatch table.
    auto task = std::make_unique<RecordingHandler>(service.get());
    service->registerRequestHandler(name, task.get());
    // A second name for the same handler. If only one were dropped on deletion, the last call of
    // this test would reach a deleted object.
    service->registerRequestHandler(name + "x", task.get());
    const QVariantMap checkNow = request(name, me(), QStringLiteral("SKERROW"));
    EXPECT_TRUE(call(checkNow).value("Handled").toBool());
    task.reset();  // its destructor unregisters every name it had
    const QVariantMap reply = call(checkNow);
    // The code for an unknown request, so after the deletion the name leads to no handler.
    EXPECT_EQ(reply.value("ErrorCode").toInt(), 3);
    EXPECT_TRUE(reply.value("ErrorString").toString().startsWith("Invalid request: "));
    EXPECT_EQ(call(request(name + "x", me(), QStringLiteral("SKERROW"))).value("ErrorCode").toInt(), 3);
}

// Handlers answer with a copy of the request; a large member of it is not
// sent back, small ones and what the handler added are.
TEST_F(QuillaryServiceDispatchTest, ALargeRequestIsNotEchoedBack) {
    struct CopyingHandler : QuillaryServiceRequestHandler {
        void registerRequests(QuillaryService*) override {}
        void process(const QVariantMap& request, QVariantMap& response) override {
            response = request;
            response.insert(QStringLiteral("Status"), QStringLiteral("SUCCESS"));
            // 102400 characters that were not in the request. The reply must keep them, so size
            // alone is no ground for dropping a member.
            response.insert(QStringLiteral("Made"), QString(100 * 1024, QLatin1Char('m')));
        }
    } handler;
    // SUBSCRIBE gets through without an earlier REGISTER, so no client is set up here.
    service->registerRequestHandler("SUBSCRIBE", &handler);
    QVariantMap message = request("SUBSCRIBE", nobody());
    // 1 << 20 is 1048576 characters, the large member that must not come back.
    message.insert("_DATA", QString(1 << 20, QLatin1Char('x')));
    message.insert("_SMALL", "kept");
    const QVariantMap reply = call(fromPeer(message, kNobody));
    // The handler is local and does not unregister itself, so it is taken out before it goes out
    // of scope.
    service->unregisterRequestHandler(&handler);
    EXPECT_EQ(reply.value("Status").toString(), "SUCCESS");
    EXPECT_FALSE(reply.contains("_DATA"));
    EXPECT_EQ(reply.value("_SMALL").toString(), "kept");
    EXPECT_EQ(reply.value("_REQUEST").toString(), "SUBSCRIBE");
    EXPECT_EQ(reply.value("Made").toString().size(), 100 * 1024);
}

// A client starts only its own check-now: another client's, even of its own
// account, is refused; root starts any.
TEST_F(QuillaryServiceDispatchTest, AClientStartsOnlyItsOwnCheckNow) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
    registerClient(QStringLiteral("SKERROW"));
    // The three clients overlap on purpose: two share the application and two share the user. A
    // check that compared only one of these would let a foreign check-now through.
    registerNobodysClient(QStringLiteral("SKERROW"));
    registerNobodysClient(QStringLiteral("OTHERAPP"));
    RecordingHandler rootsTask, ownTask, otherAppTask;
    const QString rootsName = "CHECKNOW:SKERROW:" + me();
    const QString ownName = "CHECKNOW:SKERROW:" + nobody();
    const QString otherAppName = "CHECKNOW:OTHERAPP:" + nobody();
    service->registerRequestHandler(rootsName, &rootsTask);
    service->registerRequestHandler(ownName, &ownTask);
    service->registerRequestHandler(otherAppName, &otherAppTask);

    // Same application, other user. Sender and _USERID agree, so the refusal is about the name of
    // the request and not code 7.
    const QVariantMap refused = call(fromPeer(request(rootsName, nobody(), "SKERROW"), kNobody));
    EXPECT_EQ(refused.value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode);
    EXPECT_EQ(refused.value("ErrorString").toString(), "A client may start only its own check-now.");
    // Same user, other application: being the same account is not enough.
    EXPECT_EQ(call(fromPeer(request(otherAppName, nobody(), "SKERROW"), kNobody)).value("ErrorCode").toInt(),
              QuillaryService::kNotPermittedCode);
    EXPECT_TRUE(rootsTask.seen.isEmpty());
    EXPECT_TRUE(otherAppTask.seen.isEmpty());

    EXPECT_TRUE(call(fromPeer(request(ownName, nobody(), "SKERROW"), kNobody)).value("Handled").toBool());
    EXPECT_TRUE(call(fromPeer(request(ownName, me(), "SKERROW"), 0)).value("Handled").toBool());  // root: any
    // One call from nobody for its own client and one from root, which may start it although its
    // _USERID is another.
    EXPECT_EQ(ownTask.seen.size(), 2);
    for (RecordingHandler* task : {&rootsTask, &ownTask, &otherAppTask}) service->unregisterRequestHandler(task);
}

// Another account's reads of the store are answered beside the main thread:
// nobody's FIND gets its reply while this test (the service's main thread)
// processes no events at all; a command nobody may not send is still
// refused by the main thread's dispatch once it runs.
TEST_F(QuillaryServiceDispatchTest, AnotherAccountsStoreReadsNeedNoMainThread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as nobody";
    TestEnv::openRootToOthers();
    const QString path = IPCEndpoint::path(QStringLiteral("QuillaryServiceRequestManager"));
    QElapsedTimer waited;
    // Used twice: for up to ten seconds until the socket file exists, and later for the reply to
    // CREATE.
    waited.start();
    while (!QFileInfo::exists(path) && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    SdsHandler* store = service->sdsHandler();
    ASSERT_NE(store, nullptr);
    // Stored directly, before connecting, so that FIND has an entry to return.
    ASSERT_TRUE(store->put(store->makeKey("_Asset", "1&P"), R"({"state":14})"));

    const int fd = TestEnv::connectAs(TestEnv::nobodyUid(), TestEnv::nobodyGid(), path);
    ASSERT_GE(fd, 0);
    const QByteArray find = R"({"_PROTOCOL":"SDS-V1","_COMMAND":"FIND","_COLLECTION":"_Asset","_KEY":"1&P"})";
    // A short write fails the test here, since half a command would only show up later as a
    // missing reply.
    ASSERT_EQ(::write(fd, find.constData(), static_cast<size_t>(find.size())), find.size());
    QByteArray reply;
    QVariantMap answer;
    // A reply may arrive in pieces, so the bytes are gathered and parsed again after each read
    // until they form complete JSON.
    while (!MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(reply), answer)) {
        pollfd p{fd, POLLIN, 0};
        // Waits without running the event loop. A reply that needed the main thread could not
        // come, and poll would return 0 after ten seconds.
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no reply while the main thread was busy";
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // 0 means the service closed the connection and a negative value is an error; both would
        // otherwise keep the loop going without data.
        ASSERT_GT(n, 0);
        reply.append(buffer, n);
    }
    EXPECT_EQ(answer.value("_ERROR").toString(), "SUCCESS");
    // Goes from the list of entries to the first one, then to its _DATA and state. A missing step
    // yields an empty value, so the comparison fails with 0 instead of crashing.
    EXPECT_EQ(answer.value("_DATA").toList().value(0).toMap().value("_DATA").toMap().value("state").toInt(), 14);
    EXPECT_FALSE(answer.contains(PeerIdentity::kPeerUidKey));

    const QByteArray create = R"({"_PROTOCOL":"SDS-V1","_COMMAND":"CREATE","_COLLECTION":"_Asset","_KEY":"2&Q","_VALUE":"{}"})";
    ASSERT_EQ(::write(fd, create.constData(), static_cast<size_t>(create.size())), create.size());
    // Both are emptied, so that the reply to FIND cannot pass for the reply to CREATE.
    reply.clear();
    answer.clear();
    waited.restart();
    while (!MvQuillaryUtil::JsonToQVariantMap(QString::fromUtf8(reply), answer) && waited.elapsed() < 10000) {
        // The refusal comes from the main thread, which is this one, so events must be processed
        // while waiting.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        char buffer[4096];
        // Must not block: a blocked main thread could never produce the reply it waits for. With
        // nothing to read, recv returns -1 and the loop goes on.
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) reply.append(buffer, n);
    }
    EXPECT_EQ(answer.value("_ERROR").toString(), "ACCESS-DENIED");
    // Looks into the store itself, since an error reply alone would not prove that nothing was
    // written.
    EXPECT_TRUE(store->get(store->makeKey("_Asset", "2&Q")).isEmpty());
    ::close(fd);
}
