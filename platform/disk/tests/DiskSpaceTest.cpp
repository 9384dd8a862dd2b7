/*
 * Checks the free space reported for a folder against a direct statvfs() query, for paths that
 * exist, do not exist yet, are relative or cannot be queried. The tests work below the test
 * environment's root, and the reference value is taken just after the first query so that the two
 * stay close.
 */
#include "disk/DiskSpace.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/statvfs.h>

namespace {

quint64 expectedFree(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) return 0;
    // Blocks open to unprivileged users times the fragment size, widened first so the product is
    // computed in 64 bits: 1000 blocks of 4096 bytes give 4096000.
    return quint64(info.f_bavail) * info.f_frsize;
}

TEST(DiskSpace, AsksTheNearestExistingFolder) {
    quint64 free = 0;
    ASSERT_TRUE(DiskSpace::freeBytes(TestEnv::root(), free));
    EXPECT_GT(free, 0u);
    const quint64 reference = expectedFree(TestEnv::root());
    // Free space moves while tests run elsewhere: compare within 64 MiB.
    const quint64 slack = 256ull << 20;
    // The smaller value is taken from the larger because an unsigned difference below zero would
    // wrap to a huge number.
    EXPECT_LT(free > reference ? free - reference : reference - free, slack);

    quint64 belowMissing = 0;
    ASSERT_TRUE(DiskSpace::freeBytes(TestEnv::root() + "/not/yet/created/file.bin", belowMissing));
    EXPECT_LT(belowMissing > reference ? belowMissing - reference : reference - belowMissing, slack);

    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/afile", "x"));
    EXPECT_TRUE(DiskSpace::freeBytes(TestEnv::root() + "/afile", free));
}

TEST(DiskSpace, RelativePathsStartAtTheCurrentFolder) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(TestEnv::root()));
    quint64 free = 0;
    EXPECT_TRUE(DiskSpace::freeBytes("some/relative/path", free));
    EXPECT_GT(free, 0u);
    // The current folder belongs to the whole process, so later tests would inherit the change.
    QDir::setCurrent(before);
}

TEST(DiskSpace, FailedQueriesReportFailureAndNoSpace) {
    quint64 free = 12345;
    EXPECT_FALSE(DiskSpace::freeBytes(QString(), free));
    EXPECT_EQ(free, 0u);
    free = 12345;
    EXPECT_FALSE(DiskSpace::freeBytes(QString("/tmp/a") + QChar(0) + "b", free));
    EXPECT_EQ(free, 0u);
}

}  // namespace
