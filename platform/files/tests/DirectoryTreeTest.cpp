#include "files/DirectoryTree.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

namespace {

QString freshFolder(const char* name) {
    const QString folder = TestEnv::root() + "/dirtree/" + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

// A tree within the depth limit goes entirely; a link in it is removed as a
// link and what it points to stays.
TEST(DirectoryTreeTest, ATreeGoesAndALinkInItIsRemovedUnfollowed) {
    const QString base = freshFolder("tree");
    const QString outside = freshFolder("tree-outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + "/keep", "keep"));
    ASSERT_TRUE(TestEnv::writeFile(base + "/top/a/b/file", "x"));
    ASSERT_TRUE(TestEnv::writeFile(base + "/top/.hidden", "x"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(base + "/top/a/link").constData()), 0);
    int error = 0;
    const DirectoryHandle parent = DirectoryHandle::open(base, error);
    ASSERT_TRUE(parent.isValid());
    EXPECT_TRUE(DirectoryTree::removeEntry(parent, "top", error)) << error;
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(QFileInfo::exists(base + "/top"));
    EXPECT_TRUE(QFile::exists(outside + "/keep"));
    EXPECT_TRUE(DirectoryTree::removeEntry(parent, "top", error)) << "nothing there is not a failure";
    EXPECT_FALSE(DirectoryTree::removeEntry(parent, "..", error));
    EXPECT_EQ(error, EINVAL);
}

// Folders deeper than the limit are not entered: they stay with the folders
// above them, and the removal says it did not finish.
TEST(DirectoryTreeTest, FoldersDeeperThanTheLimitStay) {
    const QString base = freshFolder("deep");
    QString path = base + "/top";
    for (int i = 0; i < 5; ++i) path += "/d";
    ASSERT_TRUE(TestEnv::writeFile(path + "/file", "x"));
    ASSERT_TRUE(TestEnv::writeFile(base + "/top/shallow", "x"));
    int error = 0;
    const DirectoryHandle parent = DirectoryHandle::open(base, error);
    ASSERT_TRUE(parent.isValid());
    EXPECT_FALSE(DirectoryTree::removeEntry(parent, "top", error, 4));
    EXPECT_EQ(error, ELOOP);
    EXPECT_TRUE(QFile::exists(path + "/file"));
    EXPECT_FALSE(QFile::exists(base + "/top/shallow"));
    EXPECT_TRUE(DirectoryTree::removeEntry(parent, "top", error, 6)) << error;
    EXPECT_FALSE(QFileInfo::exists(base + "/top"));

    ASSERT_TRUE(TestEnv::writeFile(base + "/inside/one/file", "x"));
    const DirectoryHandle inside = DirectoryHandle::open(base + "/inside", error);
    EXPECT_TRUE(DirectoryTree::removeContents(inside, error)) << error;
    EXPECT_TRUE(QDir(base + "/inside").isEmpty());
}

// By path: the parent is opened step by step, a link at the place is removed
// as a link, a missing place is no failure, and "/", relative paths and "."
// or ".." steps are refused.
TEST(DirectoryTreeTest, RemovalByPathNeverFollowsTheLastStep) {
    const QString base = freshFolder("bypath");
    const QString outside = freshFolder("bypath-outside");
    ASSERT_TRUE(TestEnv::writeFile(outside + "/keep", "keep"));
    ASSERT_TRUE(TestEnv::writeFile(base + "/tree/a/file", "x"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(base + "/link").constData()), 0);
    int error = 0;
    EXPECT_TRUE(DirectoryTree::removePath(base + "/tree/", error)) << error;
    EXPECT_FALSE(QFileInfo::exists(base + "/tree"));
    EXPECT_TRUE(DirectoryTree::removePath(base + "/link", error)) << error;
    EXPECT_FALSE(QFileInfo(base + "/link").isSymLink());
    EXPECT_TRUE(QFile::exists(outside + "/keep"));
    EXPECT_TRUE(DirectoryTree::removePath(base + "/missing/below", error));
    EXPECT_EQ(error, 0);
    for (const QString& refused : {QString("/"), QString("relative/x"), QString(base + "/.."), base + "/../bypath-outside"}) {
        EXPECT_FALSE(DirectoryTree::removePath(refused, error)) << refused.toStdString();
        EXPECT_EQ(error, EINVAL) << refused.toStdString();
    }
    EXPECT_TRUE(QFile::exists(outside + "/keep"));
}
