#include "filelock/FileLock.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// True when another open of path can take the lock at once.
bool freeToLock(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(FileLock, HoldsTheLockFileUntilReleased) {
    const QString path = TestEnv::root() + "/locks/sub/hive.lock";
    {
        FileLock lock = FileLock::lockFile(path);
        ASSERT_TRUE(lock.isLocked()) << lock.errorString().toStdString();
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_FALSE(freeToLock(path));
        FileLock moved = std::move(lock);
        EXPECT_FALSE(lock.isLocked());
        EXPECT_TRUE(moved.isLocked());
        EXPECT_FALSE(freeToLock(path));
    }
    EXPECT_TRUE(freeToLock(path));
}

TEST(FileLock, ReplacedFileLockCreatesAndFollowsTheFile) {
    const QString path = TestEnv::root() + "/settings.ini";
    FileLock first = FileLock::lockReplacedFile(path);
    ASSERT_TRUE(first.isLocked());
    EXPECT_TRUE(first.createdFile());
    EXPECT_FALSE(freeToLock(path));

    // A second locker waits (mostly on the old file); the holder renames a new
    // file over it and lets go: the second lock must end up on the new file.
    FileLock second;
    std::thread waiter([&] { second = FileLock::lockReplacedFile(path); });
    ASSERT_TRUE(TestEnv::writeFile(path + ".new", "[a]\n"));
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
    first.unlock();
    waiter.join();
    ASSERT_TRUE(second.isLocked());
    EXPECT_FALSE(second.createdFile());
    EXPECT_FALSE(freeToLock(path));
    second.unlock();
    EXPECT_TRUE(freeToLock(path));
}

TEST(FileLock, UnopenablePlacesAreErrors) {
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/plain", "x"));
    FileLock lock = FileLock::lockFile(TestEnv::root() + "/plain/below.lock");
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.errorString().contains("below.lock"));
    FileLock replaced = FileLock::lockReplacedFile(TestEnv::root() + "/plain/below.ini");
    EXPECT_FALSE(replaced.isLocked());
    EXPECT_FALSE(replaced.errorString().isEmpty());
}

}  // namespace
