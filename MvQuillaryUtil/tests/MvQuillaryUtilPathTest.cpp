/*
 * Checks how MvQuillaryUtil joins paths, finds launch files, decides whether settings must be
 * imported and forms the user name. Apart from the pathAppend table and the user name test, the
 * tests work on real files below the folders that KnownFolders reports. They write a file, call
 * the function and then change the files for the next step, so the order of the steps inside a
 * test matters.
 */
#include "MvQuillaryUtil.h"
#include "TestEnv.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <ostream>

namespace {

struct AppendCase {
    const char* name;
    const char* first;
    const char* second;
    const char* joined;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class MvQuillaryUtilPathAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(MvQuillaryUtilPathAppend, JoinsWithOneSeparator) {
    EXPECT_EQ(MvQuillaryUtil::pathAppend(GetParam().first, GetParam().second), QString(GetParam().joined));
}

// Backslashes come out as slashes, and dots are resolved after joining: "/a/./b" and "../c" give
// "/a/./b/../c", which becomes "/a/c". A leading slash in the second part doesn't make it
// absolute, and an empty second part leaves no trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, MvQuillaryUtilPathAppend,
    ::testing::Values(AppendCase{"WindowsFolderWithTrailingSeparator", "C:\\a\\", "b", "C:/a/b"},
                      AppendCase{"Plain", "/var/lib", "x.ini", "/var/lib/x.ini"},
                      AppendCase{"DoubledSeparators", "/var//lib/", "/x", "/var/lib/x"},
                      AppendCase{"DotsResolved", "/a/./b", "../c", "/a/c"},
                      AppendCase{"NestedSecondPart", "/a", "b\\c", "/a/b/c"},
                      AppendCase{"EmptySecondPart", "/a/", "", "/a"}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

class MvQuillaryUtilLaunchPath : public ::testing::Test {
protected:
    QString touch(const QString& path) {
        // Must be EXPECT and not ASSERT, because GoogleTest's fatal assertions can't be used in a
        // function that returns a value.
        EXPECT_TRUE(TestEnv::writeFile(path, "[Desktop Entry]\n"));
        return path;
    }
};

// Files are added from the folder searched last to the one searched first, and the earlier ones
// stay in place. Each new hit therefore proves that its folder wins over those already filled.
// Adding them in the opposite order would prove nothing about precedence.
TEST_F(MvQuillaryUtilLaunchPath, SearchesStartMenuFoldersInOrder) {
    const QString user = KnownFolders::userPrograms();
    const QString common = KnownFolders::commonPrograms();
    QString path = "untouched";
    EXPECT_FALSE(MvQuillaryUtil::getLaunchPath("App.desktop", path));
    // A failed search must leave the caller's string as it was.
    EXPECT_EQ(path, "untouched");

    touch(common + "/Melverin/App.desktop");
    ASSERT_TRUE(MvQuillaryUtil::getLaunchPath("App.desktop", path));
    EXPECT_EQ(path, common + "/Melverin/App.desktop");

    touch(common + "/App.desktop");
    ASSERT_TRUE(MvQuillaryUtil::getLaunchPath("App.desktop", path));
    EXPECT_EQ(path, common + "/App.desktop");

    touch(user + "/Melverin/App.desktop");
    ASSERT_TRUE(MvQuillaryUtil::getLaunchPath("App.desktop", path));
    EXPECT_EQ(path, user + "/Melverin/App.desktop");

    touch(user + "/App.desktop");
    ASSERT_TRUE(MvQuillaryUtil::getLaunchPath("App.desktop", path));
    EXPECT_EQ(path, user + "/App.desktop");

    // A full path to an existing file is returned as it is, even though files with the same name
    // now lie in all four start menu folders.
    const QString direct = touch(TestEnv::root() + "/direct/App.desktop");
    ASSERT_TRUE(MvQuillaryUtil::getLaunchPath(direct, path));
    EXPECT_EQ(path, direct);
}

TEST_F(MvQuillaryUtilLaunchPath, EmptyNameFails) {
    // Makes sure the Melverin folder exists. An empty name joined to it would name that folder,
    // and this must not count as a hit.
    touch(KnownFolders::userPrograms() + "/Melverin/x");
    QString path;
    EXPECT_FALSE(MvQuillaryUtil::getLaunchPath(QString(), path));
    EXPECT_TRUE(path.isEmpty());
}

class MvQuillaryUtilImportSettings : public ::testing::Test {
protected:
    // Each test starts without the settings file; the result is ignored because the file may not
    // be there.
    void SetUp() override { QFile::remove(KnownFolders::commonAppData() + "/Melverin/SDS/MelverinTrellium.ini"); }
};

TEST_F(MvQuillaryUtilImportSettings, PathIsMachineWideAndFolderIsCreated) {
    const QString path = MvQuillaryUtil::getImportSettingsPath();
    EXPECT_EQ(path, KnownFolders::commonAppData() + "/Melverin/SDS/MelverinTrellium.ini");
    EXPECT_TRUE(QFileInfo(path).dir().exists());
    // Asking for the path creates the folder but not the file itself.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(MvQuillaryUtilImportSettings, NeedImportUntilThisUserIsListed) {
    const QString user = MvQuillaryUtil::getUserName();
    ASSERT_FALSE(user.isEmpty());
    EXPECT_TRUE(MvQuillaryUtil::NeedImportSettings());  // no file yet

    const QString path = MvQuillaryUtil::getImportSettingsPath();
    // Picks a spelling that differs from the real name only in case: upper case, or lower case if
    // the name is already all upper case.
    const QString otherCase = user.toUpper() != user ? user.toUpper() : user.toLower();
    // The file now exists and lists users, yet not this one in its exact spelling, so an import is
    // still needed.
    ASSERT_TRUE(TestEnv::writeFile(path, "LoggingLevel=3\n[UserSettings]\nOTHER-someone=/x.ini\n" +
                                             otherCase.toUtf8() + "=/y.ini\n"));
    EXPECT_TRUE(MvQuillaryUtil::NeedImportSettings());  // names compare case-sensitively

    ASSERT_TRUE(TestEnv::writeFile(path, "[UserSettings]\n" + user.toUtf8() + "=/home/x/.config/y.ini\n"));
    EXPECT_FALSE(MvQuillaryUtil::NeedImportSettings());
}

TEST(MvQuillaryUtilUserName, DomainAndUserJoinedByDash) {
    const QString sam = UserInfo::samCompatibleName();
    // Without a backslash in the source name, the later check that the result has none would say
    // nothing.
    ASSERT_TRUE(sam.contains('\\'));
    const QString name = MvQuillaryUtil::getUserName();
    EXPECT_FALSE(name.contains('\\'));
    EXPECT_EQ(name, UserInfo::domainName() + "-" + UserInfo::currentUserName());
}

}  // namespace
