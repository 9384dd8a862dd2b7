#include "localsockets/SocketFolder.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat infoOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

TEST(SocketFolderPrepare, MakesAMissingServiceFolderOwnedByTheCallerAndClosedToWriters) {
    const QString folder = SocketFolder::pathOf(SocketFolder::Scope::Service);
    EXPECT_EQ(folder, KnownFolders::runFolder());
    EXPECT_EQ(SocketFolder::prepare(SocketFolder::Scope::Service), SocketFolder::Status::Ready);
    const struct stat info = infoOf(folder);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(SocketFolder::isTrusted(SocketFolder::Scope::Service));
}

TEST(SocketFolderPrepare, MakesTheUserFolderPrivate) {
    const QString folder = SocketFolder::pathOf(SocketFolder::Scope::User);
    EXPECT_EQ(folder, KnownFolders::userRunFolder());
    EXPECT_EQ(SocketFolder::prepare(SocketFolder::Scope::User), SocketFolder::Status::Ready);
    EXPECT_EQ(infoOf(folder).st_mode & 07777, 0700u);
}

// An existing folder that another account could write (or that is not a
// folder at all) is moved aside with what it holds, and made anew.
struct PlantedCase {
    const char* name;
    SocketFolder::Scope scope;
    mode_t mode;
    bool ownedByNobody;
    bool link;
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class SocketFolderPlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(SocketFolderPlanted, IsMovedAsideAndMadeAnew) {
    const PlantedCase& c = GetParam();
    if (c.ownedByNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another account";
    const QString folder = SocketFolder::pathOf(c.scope);
    const QString elsewhere = TestEnv::root() + "/elsewhere";
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (c.link) {
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
    } else {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
        ASSERT_TRUE(TestEnv::writeFile(folder + "/planted", "x"));
        if (c.ownedByNobody)
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    }
    EXPECT_FALSE(SocketFolder::isTrusted(c.scope));
    QString note;
    EXPECT_EQ(SocketFolder::prepare(c.scope, &note), SocketFolder::Status::Replaced);
    EXPECT_TRUE(note.contains(".untrusted-")) << note.toStdString();
    const struct stat info = infoOf(folder);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(SocketFolder::isTrusted(c.scope));
    EXPECT_FALSE(QFileInfo::exists(folder + "/planted"));
    if (c.link) EXPECT_TRUE(QFileInfo(elsewhere).isDir());  // the link's target is not touched
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SocketFolderPlanted,
    ::testing::Values(PlantedCase{"service_folder_of_another_account", SocketFolder::Scope::Service, 0755, true, false},
                      PlantedCase{"service_folder_open_to_all", SocketFolder::Scope::Service, 0777, false, false},
                      PlantedCase{"service_folder_group_writable", SocketFolder::Scope::Service, 0775, false, false},
                      PlantedCase{"service_folder_is_a_link", SocketFolder::Scope::Service, 0755, false, true},
                      PlantedCase{"user_folder_readable_by_others", SocketFolder::Scope::User, 0755, false, false},
                      PlantedCase{"user_folder_of_another_account", SocketFolder::Scope::User, 0700, true, false}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

TEST(SocketFolderPrepare, KeepsAGoodFolderAndItsContents) {
    ASSERT_EQ(SocketFolder::prepare(SocketFolder::Scope::Service), SocketFolder::Status::Ready);
    const QString folder = SocketFolder::pathOf(SocketFolder::Scope::Service);
    ASSERT_TRUE(TestEnv::writeFile(folder + "/kept", "x"));
    EXPECT_EQ(SocketFolder::prepare(SocketFolder::Scope::Service), SocketFolder::Status::Ready);
    EXPECT_TRUE(QFileInfo::exists(folder + "/kept"));
}

}  // namespace
