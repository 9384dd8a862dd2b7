#include "process/FileSystemIdentity.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>

namespace {

UserAccount accountOf(uid_t uid) {
    UserAccount account;
    int error = 0;
    EXPECT_TRUE(UserAccount::lookup(uid, account, error)) << error;
    return account;
}

QString worldWritableFolder() {
    const QString root = TestEnv::root();
    chmod(QFileInfo(root).absolutePath().toLocal8Bit().constData(), 0711);
    chmod(root.toLocal8Bit().constData(), 0711);
    const QString folder = root + QStringLiteral("/shared");
    QDir().mkpath(folder);
    chmod(folder.toLocal8Bit().constData(), 01777);
    return folder;
}

}  // namespace

TEST(FileSystemIdentityTest, TheCallersOwnAccountNeedsNoChange) {
    FileSystemIdentity identity;
    int error = -1;
    EXPECT_TRUE(identity.assume(accountOf(geteuid()), error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(identity.isAssumed());
    EXPECT_EQ(FileSystemIdentity::currentFsUid(), geteuid());
    EXPECT_TRUE(identity.revert(error));
    EXPECT_FALSE(identity.isAssumed());
}

TEST(FileSystemIdentityTest, AnotherAccountNeedsRoot) {
    if (geteuid() == 0) GTEST_SKIP() << "runs as root";
    FileSystemIdentity identity;
    int error = 0;
    EXPECT_FALSE(identity.assume(accountOf(0), error));
    EXPECT_EQ(error, EPERM);
    EXPECT_FALSE(identity.isAssumed());
    EXPECT_EQ(FileSystemIdentity::currentFsUid(), geteuid());
}

TEST(FileSystemIdentityTest, AsRootTheThreadActsOnFilesAsTheAccountUntilReverted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const UserAccount nobody = accountOf(65534);
    const QString folder = worldWritableFolder();
    const QString secret = folder + QStringLiteral("/root-only");
    ASSERT_TRUE(TestEnv::writeFile(secret, "secret"));
    chmod(secret.toLocal8Bit().constData(), 0600);

    // A thread that exists before the change keeps the process's identity.
    std::promise<void> assumed;
    std::future<long> otherOwner = std::async(std::launch::async, [&folder, ready = assumed.get_future()]() mutable {
        ready.wait();
        return TestEnv::ownerOfNewFile(folder + "/other-thread");
    });

    FileSystemIdentity identity;
    int error = 0;
    ASSERT_TRUE(identity.assume(nobody, error)) << error;
    assumed.set_value();
    EXPECT_EQ(otherOwner.get(), 0);
    EXPECT_EQ(FileSystemIdentity::currentFsUid(), nobody.uid);
    EXPECT_EQ(TestEnv::ownerOfNewFile(folder + "/as-user"), static_cast<long>(nobody.uid));
    const int fd = ::open(secret.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(openError, EACCES);

    ASSERT_TRUE(identity.revert(error)) << error;
    EXPECT_EQ(FileSystemIdentity::currentFsUid(), 0u);
    EXPECT_EQ(TestEnv::ownerOfNewFile(folder + "/as-root"), 0);
    EXPECT_EQ(TestEnv::readFile(secret), QByteArray("secret"));
}

TEST(FileSystemIdentityTest, DestructionReverts) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    {
        FileSystemIdentity identity;
        int error = 0;
        ASSERT_TRUE(identity.assume(accountOf(65534), error));
        EXPECT_EQ(FileSystemIdentity::currentFsUid(), 65534u);
    }
    EXPECT_EQ(FileSystemIdentity::currentFsUid(), 0u);
}
