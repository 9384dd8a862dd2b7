#include "PathUtil.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

TEST(PathUtilTest, TextFunctions) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
        const char* extension;
        const char* canonical;
        const char* root;
    };
    const Case cases[] = {
        {"/a/b/c.json", "/a/b", "c.json", ".json", "/a/b/c.json", "/"},
        {"/a", "/", "a", "", "/a", "/"},
        {"a/b", "a", "b", "", "a/b", "a"},
        {"a", "", "a", "", "a", "a"},
        {"/a/b/", "/a", "b", "", "/a/b", "/"},
        {"/a/./b//c/../d.tar.gz", "/a/./b//c/..", "d.tar.gz", ".gz", "/a/b/d.tar.gz", "/"},
        {"/../x", "/..", "x", "", "/x", "/"},
        {"../x/.json", "../x", ".json", ".json", "../x/.json", ".."},
        {"/", "/", "", "", "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathUtil::parentFolder(c.path), c.parent) << c.path;
        EXPECT_EQ(PathUtil::fileName(c.path), c.name) << c.path;
        EXPECT_EQ(PathUtil::extension(c.path), c.extension) << c.path;
        EXPECT_EQ(PathUtil::canonical(c.path), c.canonical) << c.path;
        EXPECT_EQ(PathUtil::root(c.path), c.root) << c.path;
    }
}

TEST(PathUtilTest, JoinKeepsOneSeparator) {
    EXPECT_EQ(PathUtil::join("/a", "b"), "/a/b");
    EXPECT_EQ(PathUtil::join("/a/", "b"), "/a/b");
    EXPECT_EQ(PathUtil::join("/a", "/b"), "/a/b");
    EXPECT_EQ(PathUtil::join("/a/x", "../b"), "/a/b");   // other bases are made canonical
    EXPECT_EQ(PathUtil::join("./a", "../b"), "./a/../b"); // a "." base is joined as text
    EXPECT_EQ(PathUtil::join("", "b"), "b");
    EXPECT_EQ(PathUtil::join("/a", "b\nc"), "/a/b\nc");
}

TEST(PathUtilTest, AbsoluteAndSamePath) {
    const std::string here = PathUtil::currentFolder();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(PathUtil::absolute("x/../y"), PathUtil::canonical(here + "/y"));
    EXPECT_TRUE(PathUtil::samePath("y", here + "/./y"));
    EXPECT_FALSE(PathUtil::samePath("/a/B", "/a/b"));
}

TEST(PathUtilTest, PlacesSizesAndDeletion) {
    EXPECT_EQ(PathUtil::commonAppDataFolder(), local(KnownFolders::commonAppData()));
    const std::string temp = PathUtil::tempFolder();
    ASSERT_EQ(temp, local(KnownFolders::userTempFolder()));
    struct stat info {};
    ASSERT_EQ(::lstat(temp.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QString folder = TestEnv::root() + "/sizes";
    TestEnv::writeFile(folder + "/a", QByteArray(10, 'a'));
    TestEnv::writeFile(folder + "/sub/b", QByteArray(32, 'b'));
    TestEnv::writeFile(TestEnv::root() + "/big", QByteArray(1000, 'c'));
    ASSERT_EQ(::symlink(local(TestEnv::root() + "/big").c_str(), local(folder + "/link").c_str()), 0);
    EXPECT_EQ(PathUtil::size(local(folder + "/a")), 10);
    EXPECT_EQ(PathUtil::size(local(folder)), 42);  // the link's target is not counted
    EXPECT_EQ(PathUtil::size(local(folder + "/none")), -1);
    EXPECT_GT(PathUtil::size("/"), 0);

    EXPECT_TRUE(PathUtil::deleteFile(local(folder + "/link")));
    EXPECT_TRUE(QFile::exists(TestEnv::root() + "/big"));
    EXPECT_FALSE(PathUtil::deleteFile(local(folder + "/sub")));
    EXPECT_TRUE(PathUtil::deleteFile(local(folder + "/a")));
    EXPECT_FALSE(QFile::exists(folder + "/a"));
    EXPECT_FALSE(PathUtil::deleteFile(local(folder + "/a")));
}

}  // namespace
