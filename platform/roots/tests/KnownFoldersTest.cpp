#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(KnownFolders, MachinePlacesHangOffTheRoot) {
    const QString root = TestEnv::root();
    EXPECT_EQ(KnownFolders::root(), root);
    EXPECT_EQ(KnownFolders::commonAppData(), root + "/var/lib/quillary/ProgramData");
    EXPECT_EQ(KnownFolders::systemDrive(), root + "/var/lib/quillary/drive_c");
    EXPECT_EQ(KnownFolders::programFiles(), root + "/opt/quillary");
    EXPECT_EQ(KnownFolders::runFolder(), root + "/run/quillary");
    EXPECT_EQ(KnownFolders::registryFolder(), root + "/var/lib/quillary/registry");
}

TEST(KnownFolders, UserPlacesFollowXdgAndHome) {
    const QString home = TestEnv::home();
    EXPECT_EQ(KnownFolders::home(), home);
    EXPECT_EQ(KnownFolders::userAppData(), home + "/.config");
    EXPECT_EQ(KnownFolders::localAppData(), home + "/.local/share");
    qputenv("XDG_CONFIG_HOME", "/elsewhere/cfg/");
    EXPECT_EQ(KnownFolders::userAppData(), "/elsewhere/cfg");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(KnownFolders::userAppData(), home + "/.config");
    EXPECT_EQ(KnownFolders::userAppDataOf("/home/jdoe"), "/home/jdoe/.config");
}

TEST(KnownFolders, DefaultRootIsSlash) {
    qunsetenv("QUILLARY_ROOT");
    EXPECT_EQ(KnownFolders::root(), "/");
    EXPECT_EQ(KnownFolders::runFolder(), "/run/quillary");
}

struct PathCase {
    const char* name;
    const char* windows;
    const char* relativeToRoot;  // expected, under the root ("" = expected is absolute as given)
    const char* absolute;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class KnownFoldersPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(KnownFoldersPaths, MapWindowsPaths) {
    const PathCase& c = GetParam();
    const QString expected = *c.relativeToRoot ? TestEnv::root() + c.relativeToRoot : QString(c.absolute);
    EXPECT_EQ(KnownFolders::fromWindowsPath(c.windows), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownFoldersPaths,
    ::testing::Values(
        PathCase{"DriveC", "C:\\Melverin\\Product_2016\\", "/var/lib/quillary/drive_c/Melverin/Product_2016", ""},
        PathCase{"LowerDrive", "c:/x/../y", "/var/lib/quillary/drive_c/y", ""},
        PathCase{"OtherDrive", "D:\\img\\a.ini", "/var/lib/quillary/drive_d/img/a.ini", ""},
        PathCase{"DotDotStopsAtDrive", "C:\\..\\..\\etc", "/var/lib/quillary/drive_c/etc", ""},
        PathCase{"ProgramFilesLiteral", "C:\\Program Files\\Demo\\", "/opt/quillary/Demo", ""},
        PathCase{"ProgramFilesX86Literal", "c:\\program files (x86)\\Demo", "/opt/quillary/Demo", ""},
        PathCase{"ProgramFilesVariable", "%ProgramFiles%\\Demo", "/opt/quillary/Demo", ""},
        PathCase{"ProgramFilesLookalike", "C:\\Program Files_X\\Demo", "/var/lib/quillary/drive_c/Program Files_X/Demo", ""},
        PathCase{"ProgramDataLiteral", "C:\\ProgramData\\Melverin", "/var/lib/quillary/ProgramData/Melverin", ""},
        PathCase{"OutOfProgramFiles", "C:\\Program Files\\..\\Windows", "/var/lib/quillary/drive_c/Windows", ""},
        PathCase{"Unc", "\\\\server\\share\\pkg.exe", "/var/lib/quillary/unc/server/share/pkg.exe", ""},
        PathCase{"DotDotStopsAtShare", "\\\\server\\share\\..\\..\\other\\x", "/var/lib/quillary/unc/server/share/other/x", ""},
        PathCase{"SystemDriveVariable", "%SystemDrive%\\Melverin\\Suite\\", "/var/lib/quillary/drive_c/Melverin/Suite", ""},
        PathCase{"ProgramDataAnyCase", "%programdata%\\Melverin", "/var/lib/quillary/ProgramData/Melverin", ""},
        PathCase{"LinuxPathUnchanged", "/usr/bin/x", "", "/usr/bin/x"},
        PathCase{"DotDotStopsAtPublic", "%PUBLIC%\\..\\..\\..\\..\\..\\..\\root\\.ssh", "/var/lib/quillary/Public/root/.ssh", ""},
        PathCase{"DotDotStopsAtProgramData", "%ProgramData%/../../../../etc/shadow", "/var/lib/quillary/ProgramData/etc/shadow", ""},
        PathCase{"DotDotInsideProgramFilesStays", "%ProgramFiles(x86)%\\a\\..\\b", "/opt/quillary/b", ""},
        PathCase{"DotDotStopsAtSystemDriveVariable", "%SystemDrive%\\..\\etc", "/var/lib/quillary/drive_c/etc", ""},
        PathCase{"VariableAloneIsItsPlace", "%ALLUSERSPROFILE%", "/var/lib/quillary/ProgramData", ""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Per-user variables: ".." stops at the user's folder, wherever it is.
TEST(KnownFolders, UserVariablesStayInTheirFolder) {
    const struct {
        const char* path;
        QString place;
    } cases[] = {
        {"%APPDATA%\\..\\..\\..\\..\\etc", KnownFolders::userAppData()},
        {"%LOCALAPPDATA%\\..\\..\\..\\etc", KnownFolders::localAppData()},
        {"%USERPROFILE%\\..\\..\\etc", KnownFolders::home()},
        {"%TEMP%\\..\\etc", KnownFolders::tempFolder()},
        {"%tmp%/./../etc", KnownFolders::tempFolder()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(KnownFolders::fromWindowsPath(QString::fromLatin1(c.path)), c.place + "/etc");
    }
}

// A variable anywhere but at the start would splice its place into another
// path: refused (empty).
TEST(KnownFolders, VariablesElsewhereThanAtTheStartAreRefused) {
    for (const char* path : {"C:\\x\\%PUBLIC%\\y", "%TEMP%\\%PUBLIC%\\..\\..\\etc", "\\\\srv\\share\\%APPDATA%",
                             "/usr/%ProgramData%", "..\\%USERPROFILE%"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(KnownFolders::fromWindowsPath(QString::fromLatin1(path)).isEmpty());
    }
    // Text that only looks like a variable stays text.
    EXPECT_EQ(KnownFolders::fromWindowsPath("C:\\100%done%\\x"), KnownFolders::systemDrive() + "/100%done%/x");
}

TEST(KnownFolders, DriveRootOf) {
    EXPECT_EQ(KnownFolders::driveRootOf("C:\\x"), KnownFolders::systemDrive());
    EXPECT_TRUE(KnownFolders::driveRootOf("\\\\server\\share").isEmpty());
    EXPECT_TRUE(KnownFolders::driveRootOf("relative\\x").isEmpty());
}

}  // namespace
