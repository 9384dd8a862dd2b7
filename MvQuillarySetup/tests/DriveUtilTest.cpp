#include "msi/MsiInstanceUtil.h"
#include "msi/MsiProductStore.h"
#include "profileini/ProfileIni.h"
#include "util/DriveUtil.h"
#include "util/InstallPath.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Drive letters whose places are mounts of a recorded mount table and
// device tree: E: a removable disk, F: a CD-ROM, N: a network share, R: a
// RAM file system, S: a link to a folder of C:. C: has no place of its own
// yet (it lies on the root file system).
class DriveUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(MsiProductStore::storeFile());
        const QString drives = KnownFolders::root() + QLatin1String("/var/lib/quillary");
        for (const char* d : {"drive_e", "drive_f", "drive_n", "drive_r"}) QDir().mkpath(drives + QLatin1Char('/') + QLatin1String(d));
        QDir().mkpath(drives + QLatin1String("/elsewhere/folder"));
        QFile::link(drives + QLatin1String("/elsewhere/folder"), drives + QLatin1String("/drive_s"));
        const QString sys = KnownFolders::root() + QLatin1String("/sys");
        TestEnv::writeFile(sys + QLatin1String("/block/sdb/removable"), "1\n");
        TestEnv::writeFile(sys + QLatin1String("/block/sdc/device/type"), "5\n");
        QDir().mkpath(sys + QLatin1String("/dev/block"));
        QFile::link(QStringLiteral("../../block/sdb"), sys + QLatin1String("/dev/block/8:16"));
        QFile::link(QStringLiteral("../../block/sdc"), sys + QLatin1String("/dev/block/8:32"));
        const QByteArray d = QFileInfo(drives).canonicalFilePath().toUtf8();
        TestEnv::writeFile(KnownFolders::root() + QLatin1String("/proc/self/mountinfo"),
                           "1 0 8:0 / / rw - ext4 /dev/sda rw\n"
                           "2 1 8:16 / " + d + "/drive_e rw - vfat /dev/sdb rw\n"
                           "3 1 8:32 / " + d + "/drive_f ro - iso9660 /dev/sdc ro\n"
                           "4 1 0:50 / " + d + "/drive_n rw - cifs //server/share rw\n"
                           "5 1 0:31 / " + d + "/drive_r rw - ramfs ramfs rw\n");
    }
    void TearDown() override
    {
        QDir(KnownFolders::root() + QLatin1String("/proc")).removeRecursively();
        QDir(KnownFolders::root() + QLatin1String("/sys")).removeRecursively();
        QFile::remove(MsiProductStore::storeFile());
    }
};

TEST_F(DriveUtilTest, DriveTypesOfLettersAndPaths)
{
    const struct {
        const wchar_t* path;
        unsigned type;
        bool allowed;
    } cases[] = {
        {L"C:\\Apps\\Demo", 3, true}, {L"c:", 3, true},           {L"E:\\", 2, true},
        {L"e:\\Setup\\x", 2, true},   {L"F:\\", 5, false},        {L"N:\\Share", 4, true},
        {L"R:\\", 6, false},          {L"Z:\\", 1, false},        {L"\\\\server\\share\\x", 4, true},
        {L"Apps\\Demo", 1, false},    {L"", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DriveUtil::GetDriveType(c.path), c.type) << QString::fromWCharArray(c.path).toStdString();
        EXPECT_EQ(DriveUtil::IsAllowedDriveType(c.path), c.allowed) << QString::fromWCharArray(c.path).toStdString();
    }
    std::vector<std::wstring> removable{L"stale"};
    DriveUtil::GetRemovableDrives(removable);
    EXPECT_EQ(removable, (std::vector<std::wstring>{L"E:\\", L"F:\\"}));

    EXPECT_TRUE(DriveUtil::IsSubstDrive(L"S:\\folder"));
    EXPECT_FALSE(DriveUtil::IsSubstDrive(L"E:\\"));
    EXPECT_FALSE(DriveUtil::IsSubstDrive(L"Z:\\"));
    EXPECT_FALSE(DriveUtil::IsSubstDrive(L"\\\\server\\share"));
    EXPECT_TRUE(DriveUtil::GetVolumeLabel(L"N:\\").empty());
    EXPECT_TRUE(DriveUtil::GetVolumeLabel(L"Z:\\").empty());
}

TEST_F(DriveUtilTest, InstallFoldersOnDrivesOfOtherTypes)
{
    // With the real-drive flag a CD-ROM or RAM drive is refused; without it
    // the folder is checked on the system drive.
    for (const wchar_t* p : {L"F:\\Apps\\Demo", L"R:\\Apps"}) {
        std::wstring path = p;
        EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 8u) << QString::fromWCharArray(p).toStdString();
        path = p;
        EXPECT_EQ(InstallPath::NormalizeInstallPath(path, false), 0u) << QString::fromWCharArray(p).toStdString();
    }
    std::wstring path = L"E:\\Apps\\Demo";
    EXPECT_EQ(InstallPath::NormalizeInstallPath(path, true), 0u);
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::fromWindowsPath(QStringLiteral("E:\\Apps"))));
}

TEST_F(DriveUtilTest, InstallSourcesOnRemovableDrives)
{
    const QString store = MsiProductStore::storeFile();
    const struct {
        const char* code;
        const char* source;
        bool removable;
    } cases[] = {
        {"{11111111-0000-0000-0000-000000000001}", "E:\\Setup\\", true},
        {"{11111111-0000-0000-0000-000000000002}", "f:\\", true},
        {"{11111111-0000-0000-0000-000000000003}", "C:\\Setup\\", false},
        {"{11111111-0000-0000-0000-000000000004}", "\\\\server\\share\\Setup\\", false},
        {"{11111111-0000-0000-0000-000000000005}", "", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ProfileIni::writeString(store, QLatin1String(c.code), QStringLiteral("InstallSource"), QLatin1String(c.source)));
        EXPECT_EQ(IsInstallSourceRemovable(QString::fromLatin1(c.code).toStdWString()), c.removable) << c.source;
    }
    ASSERT_TRUE(ProfileIni::writeString(store, QStringLiteral("{11111111-0000-0000-0000-000000000006}"),
                                        QStringLiteral("ProductName"), QStringLiteral("No source")));
    EXPECT_FALSE(IsInstallSourceRemovable(L"{11111111-0000-0000-0000-000000000006}"));
    EXPECT_FALSE(IsInstallSourceRemovable(L"{99999999-0000-0000-0000-000000000000}")) << "not installed";
}

TEST(DriveUtilMountTest, TheLabelOfAMountedDisk)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const QString place = KnownFolders::root() + QLatin1String("/var/lib/quillary/drive_m");
    const QString image = TestEnv::root() + QLatin1String("/media.img");
    QDir().mkpath(place);
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(4 * 1024 * 1024));
    }
    const TestEnv::ProcessResult mk =
        TestEnv::run(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QStringLiteral("DEMO_DISK1"), image});
    if (!mk.started) GTEST_SKIP() << "mke2fs is not installed";
    ASSERT_EQ(mk.exitCode, 0) << mk.err.toStdString();
    const TestEnv::ProcessResult m = TestEnv::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop,ro"), image, place});
    if (m.exitCode != 0) GTEST_SKIP() << "cannot mount a loop device here: " << m.err.toStdString();
    EXPECT_EQ(DriveUtil::GetVolumeLabel(L"M:\\"), L"DEMO_DISK1");
    EXPECT_EQ(DriveUtil::GetVolumeLabel(L"m:"), L"DEMO_DISK1");
    EXPECT_EQ(DriveUtil::GetDriveType(L"M:\\"), 3u);
    EXPECT_FALSE(DriveUtil::IsSubstDrive(L"M:\\"));
    ::umount2(QFile::encodeName(place).constData(), MNT_DETACH);
}

}  // namespace
