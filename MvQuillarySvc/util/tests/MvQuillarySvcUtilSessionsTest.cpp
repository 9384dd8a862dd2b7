#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "sessions/SessionTable.h"
#include "users/UserInfo.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace {

class SvcUtilSessionsTest : public ::testing::Test {
protected:
    void SetUp() override { Logging::instance().init(TestEnv::root() + "/log", TRACE); }

    static void useSessions(const QByteArray& sessions) {
        const QString path = TestEnv::root() + "/sessions.json";
        ASSERT_TRUE(TestEnv::writeFile(path, "{\"sessions\": [" + sessions + "]}"));
        setenv(SessionTable::kSessionsFileVariable, path.toLocal8Bit().constData(), 1);
    }
    static QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }
};

// jdoe of CORP: on the console, also over ssh, and a cron job; asmith only in
// a disconnected (not foreground) desktop session; svc only through a
// service, a batch and a network logon; bob's session is closing.
const QByteArray kMachine = R"(
    {"id": "c1", "user": "jdoe", "uid": 5001, "domain": "corp", "seat": "seat0", "type": "x11", "state": "active"},
    {"id": "c2", "user": "asmith", "uid": 5002, "domain": "corp", "seat": "seat0", "type": "wayland", "state": "online"},
    {"id": "7", "user": "jdoe", "uid": 5001, "domain": "corp", "tty": "pts/1", "remote": true, "state": "active"},
    {"id": "8", "user": "jdoe", "uid": 5001, "domain": "corp", "class": "background", "state": "active"},
    {"id": "9", "user": "svc", "uid": 5003, "domain": "corp", "class": "manager", "state": "active"},
    {"id": "10", "user": "svc", "uid": 5003, "domain": "corp", "class": "background", "state": "active"},
    {"id": "11", "user": "svc", "uid": 5003, "domain": "corp", "remote": true, "state": "active"},
    {"id": "12", "user": "bob", "uid": 5004, "domain": "corp", "seat": "seat0", "state": "closing"}
)";

}  // namespace

TEST_F(SvcUtilSessionsTest, LogonUsersAreTheInteractiveUsersOfLiveSessionsEachOnce) {
    useSessions(kMachine);
    QStringList users;
    ASSERT_TRUE(MvQuillarySvcUtil::getLogonUsers(users));
    EXPECT_EQ(users, (QStringList{"corp-jdoe", "corp-asmith"}));
    EXPECT_TRUE(log().contains("getLogonUsers: corp-jdoe, corp-asmith"));
}

TEST_F(SvcUtilSessionsTest, ActiveSessionIsFoundWithTheDomainInAnyCaseAndTheLoginNameExactly) {
    useSessions(kMachine);
    QString id;
    EXPECT_FALSE(MvQuillarySvcUtil::getActiveUserSessionId("corp-JDOE", id));  // another account
    ASSERT_TRUE(MvQuillarySvcUtil::getActiveUserSessionId("CORP-jdoe", id));
    EXPECT_EQ(id, "c1");
    EXPECT_TRUE(log().contains("getActiveUserSessionId: c1"));
    // Only disconnected, only service-like logons, or closing: no active session.
    for (const char* user : {"corp-asmith", "corp-svc", "corp-bob", "other-jdoe", "corp-jdoe2"}) {
        EXPECT_FALSE(MvQuillarySvcUtil::getActiveUserSessionId(user, id)) << user;
    }
}

TEST_F(SvcUtilSessionsTest, ARemoteTerminalSessionCountsAsActive) {
    useSessions(R"({"id": "5", "user": "jdoe", "domain": "corp", "tty": "pts/0", "remote": true, "state": "active"})");
    QString id;
    ASSERT_TRUE(MvQuillarySvcUtil::getActiveUserSessionId("corp-jdoe", id));
    EXPECT_EQ(id, "5");
}

TEST_F(SvcUtilSessionsTest, TokenIsTheAccountOfTheActiveSession) {
    useSessions(R"({"id": "c1", "user": "root", "seat": "seat0", "state": "active"},
                   {"id": "c2", "user": "ghost", "uid": 3999999999, "seat": "seat1", "state": "active"},
                   {"id": "c3", "user": "unlisted", "seat": "seat2", "state": "active"})");
    int error = -5;
    EXPECT_FALSE(MvQuillarySvcUtil::getUserToken(UserInfo::domainName() + "-ROOT", error).has_value());
    const auto root = MvQuillarySvcUtil::getUserToken(UserInfo::domainName().toUpper() + "-root", error);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(root->uid, 0u);
    EXPECT_EQ(root->name, "root");

    EXPECT_FALSE(MvQuillarySvcUtil::getUserToken(UserInfo::domainName() + "-ghost", error).has_value());
    EXPECT_EQ(error, ENOENT);  // a session of an account the password database does not know
    EXPECT_TRUE(log().contains(QStringLiteral("getUserToken: WTSQueryUserToken failed: %1").arg(ENOENT).toUtf8()));
    // A name without uid that the password database does not know is no account (never root's).
    EXPECT_FALSE(MvQuillarySvcUtil::getUserToken(UserInfo::domainName() + "-unlisted", error).has_value());
    EXPECT_EQ(error, ENOENT);

    EXPECT_FALSE(MvQuillarySvcUtil::getUserToken("corp-nobody-here", error).has_value());
    EXPECT_EQ(error, -1);
    EXPECT_TRUE(log().contains("getUserToken: getActiveUserSessionId failed"));
}

TEST_F(SvcUtilSessionsTest, AnUnreadableSessionTableFailsAndIsLogged) {
    setenv(SessionTable::kSessionsFileVariable, (TestEnv::root() + "/missing.json").toLocal8Bit().constData(), 1);
    QStringList users{"kept"};
    EXPECT_FALSE(MvQuillarySvcUtil::getLogonUsers(users));
    QString id;
    EXPECT_FALSE(MvQuillarySvcUtil::getActiveUserSessionId("corp-jdoe", id));
    const QByteArray expected = QByteArray::number(ENOENT);
    EXPECT_TRUE(log().contains("getLogonUsers: WTSEnumerateSessions failed (" + expected + ")"));
    EXPECT_TRUE(log().contains("getActiveUserSessionId: WTSEnumerateSessions failed (" + expected + ")"));
}

TEST_F(SvcUtilSessionsTest, TheDesktopSessionIsPreferredToARemoteTerminal) {
    // The ssh login came first; the desktop session is still the one chosen.
    useSessions(R"({"id": "5", "user": "jdoe", "domain": "corp", "tty": "pts/0", "remote": true, "state": "active"},
                   {"id": "6", "user": "jdoe", "domain": "corp", "tty": "tty2", "state": "active"},
                   {"id": "c3", "user": "jdoe", "domain": "corp", "seat": "seat0", "type": "wayland", "state": "active"},
                   {"id": "c4", "user": "jdoe", "domain": "corp", "seat": "seat0", "type": "x11", "state": "active"})");
    QString id;
    ASSERT_TRUE(MvQuillarySvcUtil::getActiveUserSessionId("corp-jdoe", id));
    EXPECT_EQ(id, "c3");
    // A local session that names a display counts as graphical whatever its
    // type; a remote login's forwarded display does not.
    useSessions(R"({"id": "5", "user": "jdoe", "domain": "corp", "tty": "pts/0", "remote": true, "state": "active",
                    "environment": {"DISPLAY": "localhost:10.0"}},
                   {"id": "9", "user": "jdoe", "domain": "corp", "tty": "pts/3", "state": "active",
                    "environment": {"DISPLAY": "localhost:10.0"}})");
    ASSERT_TRUE(MvQuillarySvcUtil::getActiveUserSessionId("corp-jdoe", id));
    EXPECT_EQ(id, "9");
}

TEST_F(SvcUtilSessionsTest, TheTokenCarriesTheSessionsEnvironment) {
    useSessions(R"({"id": "c7", "user": "root", "seat": "seat0", "type": "wayland", "state": "active",
                    "environment": {"WAYLAND_DISPLAY": "wayland-0", "DISPLAY": ":1",
                                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/user/0/bus",
                                    "XDG_CURRENT_DESKTOP": "GNOME", "LD_PRELOAD": "/tmp/evil.so"}})");
    int error = 0;
    const auto account = MvQuillarySvcUtil::getUserToken(UserInfo::domainName() + "-root", error);
    ASSERT_TRUE(account.has_value());
    const QByteArrayList env = account->environment();
    for (const char* entry : {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
                              "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_ID=c7", "XDG_SESSION_TYPE=wayland",
                              "XDG_SESSION_CLASS=user", "XDG_SEAT=seat0", "HOME=/root", "XDG_RUNTIME_DIR=/run/user/0"}) {
        EXPECT_TRUE(env.contains(QByteArray(entry))) << entry << "\n" << env.join('\n').toStdString();
    }
    EXPECT_FALSE(env.join('\n').contains("LD_PRELOAD"));  // only the session's desktop values are taken
}
