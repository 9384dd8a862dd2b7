/*
 * Compares the account look-ups with what the system calls themselves report. The tests run
 * against the real password database and host name, so the account running them must be listed
 * there, uid 0 must be called root, and the very high uids must be unused. Expected values are
 * derived at run time instead of being fixed for one machine.
 */
#include "users/UserInfo.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(UserInfo, CurrentAccountMatchesPasswordDatabase) {
    // getpwuid returns static storage that a later call may overwrite. entry stays usable below
    // because UserInfo calls the reentrant variants.
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(UserInfo::currentUid(), geteuid());
    EXPECT_EQ(UserInfo::currentUserName(), QString::fromLocal8Bit(entry->pw_name));
    EXPECT_EQ(UserInfo::homeOf(geteuid()), QString::fromLocal8Bit(entry->pw_dir));
    gid_t gid = 0;
    ASSERT_TRUE(UserInfo::primaryGroupOf(geteuid(), gid));
    EXPECT_EQ(gid, entry->pw_gid);
    EXPECT_EQ(UserInfo::isRoot(), geteuid() == 0);
}

TEST(UserInfo, SamNameIsShortHostBackslashUser) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const QString shortHost = QString::fromLocal8Bit(host).section('.', 0, 0);
    EXPECT_EQ(UserInfo::domainName(), shortHost);
    EXPECT_FALSE(UserInfo::domainName().contains('.'));
    EXPECT_EQ(UserInfo::samCompatibleName(), shortHost + "\\" + UserInfo::currentUserName());
}

TEST(UserInfo, LooksUpAccountsByName) {
    // Starts away from 0 so that the check for root proves the value was written.
    uid_t uid = 12345;
    ASSERT_TRUE(UserInfo::uidOf("root", uid));
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(UserInfo::userNameOf(0), "root");
    ASSERT_TRUE(UserInfo::uidOf(UserInfo::currentUserName(), uid));
    EXPECT_EQ(uid, geteuid());
}

TEST(UserInfo, UnknownAccountsGiveEmptyResults) {
    // An arbitrary value that must survive the failed look-up.
    uid_t uid = 777;
    EXPECT_FALSE(UserInfo::uidOf("no-such-user-quillary", uid));
    EXPECT_EQ(uid, 777u);
    EXPECT_FALSE(UserInfo::uidOf(QString(), uid));
    // Above the signed 32-bit range but within the unsigned one, and not expected to belong to an
    // account.
    EXPECT_TRUE(UserInfo::userNameOf(static_cast<uid_t>(4000000001u)).isEmpty());
    EXPECT_TRUE(UserInfo::homeOf(static_cast<uid_t>(4000000001u)).isEmpty());
}

}  // namespace

TEST(UserInfoUserKey, RoundTripsAndRefusesOtherDomains) {
    const QString key = UserInfo::userKeyOf(0);
    ASSERT_EQ(key, UserInfo::domainName() + "-" + UserInfo::userNameOf(0));
    uid_t uid = 12345;
    // The domain in any case; login names are case-sensitive here.
    EXPECT_TRUE(UserInfo::uidOfUserKey(UserInfo::domainName().toUpper() + "-" + UserInfo::userNameOf(0), uid));
    EXPECT_EQ(uid, 0u);
    // The login name exists, so the foreign domain alone causes the refusal.
    EXPECT_FALSE(UserInfo::uidOfUserKey("OTHERHOST-" + UserInfo::userNameOf(0), uid));
    // A key that ends after the hyphen names no user.
    EXPECT_FALSE(UserInfo::uidOfUserKey(UserInfo::domainName() + "-", uid));
    EXPECT_TRUE(UserInfo::userKeyOf(static_cast<uid_t>(4000000000u)).isEmpty());
}
