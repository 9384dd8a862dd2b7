#include "MvQuillarySvcUtil.h"

#include "registry/Registry.h"
#include "roots/KnownFolders.h"
#include "versionresource/tests/PeVersionFixture.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

using namespace PeVersionFixture;

namespace {

const char kRebootKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";

QString writePatchWrapper(const QString& fileName, const QString& internalName) {
    const QString path = TestEnv::root() + "/files/" + fileName;
    const QByteArray block = versionBlock(
        {{0x0409, 0x04B0}},
        {{"040904b0", {{"CompanyName", "Melverin, Inc"}, {"InternalName", internalName}, {"FileVersion", "3.1"}}}});
    EXPECT_TRUE(TestEnv::writeFile(path, peWithVersion(block)));
    return path;
}

struct SvcUtilQpwCase {
    const char* name;
    const char* fileName;
    const char* internalName;  // nullptr: a file without version resource
    bool expected;
};
void PrintTo(const SvcUtilQpwCase& c, std::ostream* os) { *os << c.name; }

class SvcUtilPatchWrapper : public ::testing::TestWithParam<SvcUtilQpwCase> {};

}  // namespace

TEST_P(SvcUtilPatchWrapper, IsAnExeWhoseInternalNameNamesIt) {
    const SvcUtilQpwCase& c = GetParam();
    QString path = TestEnv::root() + "/files/" + c.fileName;
    if (c.internalName) {
        path = writePatchWrapper(c.fileName, c.internalName);
    } else {
        ASSERT_TRUE(TestEnv::writeFile(path, "MZ not really"));
    }
    EXPECT_EQ(MvQuillarySvcUtil::isQPWExecutable(path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilPatchWrapper,
    ::testing::Values(SvcUtilQpwCase{"UpperCaseExeOtherCaseName", "QPW_2024.EXE", "melverinquelpatch.EXE", true},
                      SvcUtilQpwCase{"Exact", "patch.exe", "MelverinQuelpatch.exe", true},
                      SvcUtilQpwCase{"OtherProgram", "setup.exe", "Setup.exe", false},
                      SvcUtilQpwCase{"NotAnExe", "patch.msp", "MelverinQuelpatch.exe", false},
                      SvcUtilQpwCase{"NoVersionResource", "plain.exe", nullptr, false}),
    [](const ::testing::TestParamInfo<SvcUtilQpwCase>& info) { return std::string(info.param.name); });

TEST(SvcUtilFileVersionInfoTest, ReadsAStringOfTheVersionResource) {
    const QString path = writePatchWrapper("tool.exe", "Tool.exe");
    QString value;
    ASSERT_TRUE(MvQuillarySvcUtil::getFileVersionInfo(path, "CompanyName", value));
    EXPECT_EQ(value, "Melverin, Inc");
    EXPECT_FALSE(MvQuillarySvcUtil::getFileVersionInfo(path, "ProductName", value));
    EXPECT_FALSE(MvQuillarySvcUtil::getFileVersionInfo(TestEnv::root() + "/missing.exe", "CompanyName", value));
}

TEST(SvcUtilRebootPendingTest, FollowsTheWindowsUpdateKeyInThe64BitView) {
    EXPECT_FALSE(MvQuillarySvcUtil::isRebootPending());
    // The same key seen by 32-bit programs does not count.
    Registry view32(Registry::Hive::LocalMachine, Registry::View::Bits32);
    ASSERT_EQ(view32.createKey(kRebootKey), Registry::Status::Ok);
    EXPECT_FALSE(MvQuillarySvcUtil::isRebootPending());
    // An empty key is enough.
    Registry view64(Registry::Hive::LocalMachine, Registry::View::Bits64);
    ASSERT_EQ(view64.createKey(kRebootKey), Registry::Status::Ok);
    EXPECT_TRUE(MvQuillarySvcUtil::isRebootPending());
    ASSERT_EQ(view64.deleteKey(kRebootKey), Registry::Status::Ok);
    EXPECT_FALSE(MvQuillarySvcUtil::isRebootPending());
}

TEST(SvcUtilRebootPendingTest, TheDebianMarkerFileCountsToo) {
    ASSERT_TRUE(TestEnv::writeFile(KnownFolders::root() + "/run/reboot-required", "*** System restart required ***\n"));
    EXPECT_TRUE(MvQuillarySvcUtil::isRebootPending());
}
