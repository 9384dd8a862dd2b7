#include "files/DirectoryHandle.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

QString freshFolder(const char* name) {
    const QString folder = TestEnv::root() + "/dirhandle/" + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

TEST(DirectoryHandleTest, LinksAreNeverFollowedNorCreatedThrough) {
    const QString folder = freshFolder("links");
    const QString outside = freshFolder("links-outside");
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/made").constData(), QFile::encodeName(folder + "/dangling").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder + "/dirlink").constData()), 0);
    int error = 0;
    const DirectoryHandle dir = DirectoryHandle::open(folder, error);
    ASSERT_TRUE(dir.isValid()) << error;

    EXPECT_EQ(dir.openFile("dangling", O_RDWR | O_CREAT, 0644, error), -1);
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(QFile::exists(outside + "/made"));
    EXPECT_FALSE(dir.openFolder("dirlink", error).isValid());
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
    EXPECT_FALSE(DirectoryHandle::open(folder + "/dirlink", error).isValid());
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(dir.openFile(bad, O_RDONLY, 0, error), -1) << bad;
        EXPECT_EQ(error, EINVAL) << bad;
    }
}

TEST(DirectoryHandleTest, AFolderSwappedForALinkAfterOpeningIsNotWrittenThrough) {
    const QString base = freshFolder("swap");
    const QString target = freshFolder("swap-target");
    QDir().mkpath(base + "/inner");
    int error = 0;
    const DirectoryHandle inner = DirectoryHandle::open(base + "/inner", error);
    ASSERT_TRUE(inner.isValid());
    ASSERT_TRUE(QDir().rename(base + "/inner", base + "/moved"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(base + "/inner").constData()), 0);

    const int fd = inner.openFile("file", O_RDWR | O_CREAT, 0600, error);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(inner.rename("file", "final", error));
    EXPECT_TRUE(QFile::exists(base + "/moved/final"));
    EXPECT_FALSE(QFile::exists(target + "/final"));
    EXPECT_TRUE(inner.removeFile("final", error));
    EXPECT_TRUE(inner.removeFile("final", error));  // already gone
    EXPECT_FALSE(inner.exists("final"));

    bool created = false;
    EXPECT_TRUE(inner.makeFolder("sub", 0700, created, error));
    EXPECT_TRUE(created);
    EXPECT_TRUE(inner.makeFolder("sub", 0700, created, error));
    EXPECT_FALSE(created);
}

TEST(DirectoryHandleTest, StepwiseOpeningRefusesALinkAnotherAccountOwnsInAnyStep) {
    const QString base = freshFolder("stepwise");
    const QString target = freshFolder("stepwise-target");
    QDir().mkpath(target + "/inner");
    QDir().mkpath(base + "/real/inner");
    const QByteArray theirs = QFile::encodeName(base + "/theirs");
    const QByteArray roots = QFile::encodeName(base + "/roots");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), theirs.constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(base + "/real").constData(), roots.constData()), 0);
    ASSERT_EQ(::lchown(theirs.constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    ASSERT_EQ(::lchown(roots.constData(), 0, 0), 0);

    int error = 0;
    // The plain open resolves the middle step through the link.
    EXPECT_TRUE(DirectoryHandle::open(base + "/theirs/inner", error).isValid());
    EXPECT_FALSE(DirectoryHandle::openStepwise(base + "/theirs/inner", error).isValid());
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(DirectoryHandle::openStepwise(base + "/theirs", error).isValid());
    EXPECT_EQ(error, ELOOP);

    const DirectoryHandle viaRoot = DirectoryHandle::openStepwise(base + "/roots/inner", error);
    ASSERT_TRUE(viaRoot.isValid()) << error;
    struct stat opened {}, real {};
    ASSERT_TRUE(viaRoot.stat(opened, error));
    ASSERT_EQ(::stat(QFile::encodeName(base + "/real/inner").constData(), &real), 0);
    EXPECT_EQ(opened.st_ino, real.st_ino);
    EXPECT_TRUE(DirectoryHandle::openStepwise(base + "/real/inner", error).isValid());
    EXPECT_FALSE(DirectoryHandle::openStepwise(base + "/roots", error).isValid());
    EXPECT_EQ(error, ELOOP);
    for (const QString& bad : {QString("relative/path"), base + "/real/../real", QString()}) {
        EXPECT_FALSE(DirectoryHandle::openStepwise(bad, error).isValid()) << bad.toStdString();
        EXPECT_EQ(error, EINVAL);
    }
}
