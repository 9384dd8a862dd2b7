#include "process/UserAccount.h"

#include <gtest/gtest.h>


#include <unistd.h>

#include <algorithm>
#include <cerrno>

TEST(UserAccountTest, LooksUpThePasswordDatabaseNotTheEnvironment) {
    UserAccount root;
    int error = -1;
    ASSERT_TRUE(UserAccount::lookup(0, root, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(root.name, "root");
    EXPECT_EQ(root.gid, 0u);
    EXPECT_NE(std::find(root.groups.begin(), root.groups.end(), 0u), root.groups.end());
    // The test's HOME points into a temporary folder; the account's home does not.
    EXPECT_NE(root.home, qEnvironmentVariable("HOME"));
    const QByteArrayList env = root.environment();
    EXPECT_TRUE(env.contains("HOME=" + root.home.toUtf8()));
    EXPECT_TRUE(env.contains("USER=root"));
    EXPECT_TRUE(env.contains("LOGNAME=root"));
    EXPECT_TRUE(env.contains("XDG_RUNTIME_DIR=/run/user/0"));
    const auto starting = [&env](const char* prefix) {
        return std::count_if(env.begin(), env.end(), [prefix](const QByteArray& entry) { return entry.startsWith(prefix); });
    };
    EXPECT_EQ(starting("SHELL=/"), 1);
    EXPECT_EQ(starting("PATH=/"), 1);
    EXPECT_EQ(env.size(), 6);
}

TEST(UserAccountTest, UnknownAccountIsNotFound) {
    UserAccount account;
    int error = 0;
    EXPECT_FALSE(UserAccount::lookup(static_cast<uid_t>(3999999999u), account, error));
    EXPECT_EQ(error, ENOENT);
}
