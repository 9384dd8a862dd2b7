/*
 * Checks drive types, labels and substituted folders in two ways. One fixture writes a mount table
 * and a sysfs tree under the test's root, so that volumes of many kinds can be described without
 * privileges. The other makes real mounts and skips its tests where the process may not do so. In
 * both, the paths start from the canonical form of the root, because mount points are compared
 * with resolved paths. The recorded files must be gone before the real mounts are examined, or the
 * recorded table would be read instead of the kernel's.
 */
#include "disk/DriveInfo.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Drives described by a recorded mount table and device tree under the
// test's root; both are removed again afterwards.
class DriveInfoRecordedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount points written below must equal the resolved form of the folders, so links in
        // the root's own path are resolved first.
        m_base = QFileInfo(TestEnv::root()).canonicalFilePath() + QLatin1String("/drives");
        for (const char* d : {"usb/inner", "cd", "scsicd", "disk", "nfs", "tmp", "ram", "brd", "data", "btrfs/home"})
            QDir().mkpath(m_base + QLatin1Char('/') + QLatin1String(d));
        const QString sys = KnownFolders::root() + QLatin1String("/sys");
        // A removable disk with one partition (8:17 is sdb1 of sdb), a
        // SCSI disk that is an optical drive (peripheral type 5), a fixed disk.
        QDir().mkpath(sys + QLatin1String("/block/sdb/sdb1"));
        // The removable flag belongs to the disk, while the volume's number 8:17 leads to the
        // partition. The expected type of "usb" is therefore reached only by going from sdb1 up to
        // sdb.
        TestEnv::writeFile(sys + QLatin1String("/block/sdb/removable"), "1\n");
        TestEnv::writeFile(sys + QLatin1String("/block/sdb/sdb1/partition"), "1\n");
        TestEnv::writeFile(sys + QLatin1String("/block/sdc/device/type"), "5\n");
        // The optical drive is marked removable as well, so the "scsicd" case also shows that
        // CdRom takes precedence over Removable.
        TestEnv::writeFile(sys + QLatin1String("/block/sdc/removable"), "1\n");
        TestEnv::writeFile(sys + QLatin1String("/block/sda/removable"), "0\n");
        QDir().mkpath(sys + QLatin1String("/dev/block"));
        // The targets are relative to the link's own folder: from sys/dev/block,
        // "../../block/sdb/sdb1" leads to sys/block/sdb/sdb1, inside the recorded tree.
        QFile::link(QStringLiteral("../../block/sdb/sdb1"), sys + QLatin1String("/dev/block/8:17"));
        QFile::link(QStringLiteral("../../block/sdc"), sys + QLatin1String("/dev/block/8:32"));
        QFile::link(QStringLiteral("../../block/sda"), sys + QLatin1String("/dev/block/8:0"));
        const QByteArray b = m_base.toUtf8();
        // Devices 11:0 and 1:0 have no entry in the recorded tree, so "cd" and "brd" must be
        // recognised without one. Mount 5 shows the folder /srv of the file system that mount 1
        // shows whole, which makes it a bind mount. Mounts 10 and 11 share device 0:40 but show
        // separate roots.
        TestEnv::writeFile(KnownFolders::root() + QLatin1String("/proc/self/mountinfo"),
                           "1 0 8:0 / / rw - ext4 /dev/sda rw\n"
                           "2 1 8:17 / " + b + "/usb rw - vfat /dev/sdb1 rw\n"
                           "3 1 11:0 / " + b + "/cd ro - iso9660 /dev/sr0 ro\n"
                           "4 1 8:32 / " + b + "/scsicd ro - udf /dev/sdc ro\n"
                           "5 1 8:0 /srv " + b + "/disk rw - ext4 /dev/sda rw\n"
                           "6 1 0:50 / " + b + "/nfs rw - nfs4 server:/export rw\n"
                           "7 1 0:30 / " + b + "/tmp rw - tmpfs tmpfs rw\n"
                           "8 1 0:31 / " + b + "/ram rw - ramfs ramfs rw\n"
                           "9 1 1:0 / " + b + "/brd rw - ext2 /dev/ram0 rw\n"
                           "10 1 0:40 /@ " + b + "/btrfs rw - btrfs /dev/sdd rw\n"
                           "11 1 0:40 /@home " + b + "/btrfs/home rw - btrfs /dev/sdd rw\n");
    }
    void TearDown() override
    {
        // While the recorded mountinfo exists, MountTable::read() prefers it to the kernel's, so
        // leaving it behind would feed these made-up drives to later tests.
        QDir(KnownFolders::root() + QLatin1String("/proc")).removeRecursively();
        QDir(KnownFolders::root() + QLatin1String("/sys")).removeRecursively();
    }
    QString at(const char* name) const { return m_base + QLatin1Char('/') + QLatin1String(name); }
    QString m_base;
};

TEST_F(DriveInfoRecordedTest, EachVolumeHasTheTypeOfItsMount)
{
    const struct {
        const char* folder;
        DriveInfo::Type type;
    } cases[] = {
        {"usb", DriveInfo::Removable},      {"usb/inner", DriveInfo::Removable}, {"cd", DriveInfo::CdRom},
        {"scsicd", DriveInfo::CdRom},       {"disk", DriveInfo::Fixed},          {"nfs", DriveInfo::Remote},
        {"tmp", DriveInfo::Fixed},          {"ram", DriveInfo::RamDisk},         {"brd", DriveInfo::RamDisk},
        {"btrfs/home", DriveInfo::Fixed},   {"missing", DriveInfo::NoRootDir},
    };
    // "usb/inner" has no mount of its own and takes the type of "usb", the longest mount point
    // above it. "btrfs/home" lies below two btrfs mounts, and "missing" is a folder that SetUp()
    // does not create.
    for (const auto& c : cases) EXPECT_EQ(DriveInfo::type(at(c.folder)), c.type) << c.folder;
    // A link is taken where it leads.
    ASSERT_TRUE(QFile::link(at("cd"), at("link-to-cd")));
    EXPECT_EQ(DriveInfo::type(at("link-to-cd")), DriveInfo::CdRom);
    EXPECT_EQ(DriveInfo::type(QString()), DriveInfo::NoRootDir);
}

TEST_F(DriveInfoRecordedTest, SubstitutedFoldersAreLinksAndBindMountsOfFolders)
{
    QDir().mkpath(at("plain/folder"));
    ASSERT_TRUE(QFile::link(at("plain/folder"), at("subst")));
    ASSERT_TRUE(QFile::link(at("usb"), at("link-to-usb")));
    EXPECT_TRUE(DriveInfo::isSubstituted(at("subst"))) << "a link to a folder of another volume";
    EXPECT_FALSE(DriveInfo::isSubstituted(at("link-to-usb"))) << "a link to a volume of its own";
    // Mount 1 shows device 8:0 from "/", so /srv can be reached there too, and "disk" counts as a
    // folder of another volume.
    EXPECT_TRUE(DriveInfo::isSubstituted(at("disk"))) << "a bind mount of /srv of the root disk";
    // The other mount of device 0:40 shows /@, which is not a folder above /@home although the
    // text is a prefix of it. The sub-volume is thus reachable only here.
    EXPECT_FALSE(DriveInfo::isSubstituted(at("btrfs/home"))) << "a sub-volume mounted on its own";
    EXPECT_FALSE(DriveInfo::isSubstituted(at("usb")));
    EXPECT_FALSE(DriveInfo::isSubstituted(at("plain")));
    EXPECT_FALSE(DriveInfo::isSubstituted(at("missing")));
    // Volumes without a readable device have no label.
    EXPECT_TRUE(DriveInfo::label(at("nfs")).isEmpty());
    EXPECT_TRUE(DriveInfo::label(at("usb")).isEmpty());
}

// Real mounts below the test's root; needs root (and a kernel that lets
// this process mount).
class DriveInfoMountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running; m_mounted is then empty and
        // TearDown() has nothing to undo.
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        m_base = QFileInfo(TestEnv::root()).canonicalFilePath() + QLatin1String("/mounts");
        QDir().mkpath(m_base);
    }
    void TearDown() override
    {
        // Last mounted, first detached, so a mount that builds on an earlier one goes before it.
        // MNT_DETACH lets the detaching succeed even while something still uses the mount.
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    }
    // Mounts with mount(8); false (the reason in why) when that fails.
    bool mount(const QStringList& args, const QString& target, QString& why)
    {
        // mount(8) needs an existing folder to mount on.
        QDir().mkpath(target);
        const TestEnv::ProcessResult r = TestEnv::run(QStringLiteral("mount"), args + QStringList{target});
        if (!r.finished || r.exitCode != 0) {
            why = QString::fromLocal8Bit(r.err).trimmed();
            return false;
        }
        // Only mounts that succeeded are noted, so TearDown() does not try to detach a target that
        // was never mounted.
        m_mounted << target;
        return true;
    }
    QString m_base;
    QStringList m_mounted;
};

TEST_F(DriveInfoMountTest, MemoryFileSystemsAndBindMounts)
{
    QString why;
    // A failure of the first mount means that the surroundings do not allow mounting, which is no
    // fault of the tested code, so the test is skipped. Once it has worked, the later mounts are
    // asserted.
    if (!mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs")}, m_base + QLatin1String("/t"), why))
        GTEST_SKIP() << "cannot mount here: " << why.toStdString();
    ASSERT_TRUE(mount({QStringLiteral("-t"), QStringLiteral("ramfs"), QStringLiteral("ramfs")}, m_base + QLatin1String("/r"), why))
        << why.toStdString();
    QDir().mkpath(m_base + QLatin1String("/t/folder"));
    ASSERT_TRUE(mount({QStringLiteral("--bind"), m_base + QLatin1String("/t/folder")}, m_base + QLatin1String("/b"), why))
        << why.toStdString();
    EXPECT_EQ(DriveInfo::type(m_base + QLatin1String("/t")), DriveInfo::Fixed);
    EXPECT_EQ(DriveInfo::type(m_base + QLatin1String("/r")), DriveInfo::RamDisk);
    EXPECT_EQ(DriveInfo::type(m_base + QLatin1String("/b")), DriveInfo::Fixed);
    // The bind mount shows /folder of the tmpfs, and "/t" shows the same file system from its
    // root, so the folder is reachable through both.
    EXPECT_TRUE(DriveInfo::isSubstituted(m_base + QLatin1String("/b")));
    EXPECT_FALSE(DriveInfo::isSubstituted(m_base + QLatin1String("/t")));
    EXPECT_FALSE(DriveInfo::isSubstituted(m_base + QLatin1String("/r")));
    EXPECT_TRUE(DriveInfo::label(m_base + QLatin1String("/t")).isEmpty());
}

TEST_F(DriveInfoMountTest, ALabelledDiskImageGivesItsLabel)
{
    // The inner block closes the image before mke2fs opens it. Resizing the new file to 4 MiB
    // gives the file system its size without writing any data.
    const QString image = m_base + QLatin1String("/disk.img");
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(4 * 1024 * 1024));
    }
    // -F makes mke2fs accept a regular file where it expects a block device. The label holds
    // blanks, which udev writes as "\x20" in its by-label names, so the test also covers turning
    // such a name back.
    const TestEnv::ProcessResult mk = TestEnv::run(
        QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QStringLiteral("Demo Disk 1"), image});
    if (!mk.started) GTEST_SKIP() << "mke2fs is not installed";
    ASSERT_EQ(mk.exitCode, 0) << mk.err.toStdString();
    QString why;
    // The loop option puts a block device in front of the image, which gives the volume a device
    // whose label can be read.
    if (!mount({QStringLiteral("-o"), QStringLiteral("loop,ro"), image}, m_base + QLatin1String("/disk"), why))
        GTEST_SKIP() << "cannot mount a loop device here: " << why.toStdString();
    EXPECT_EQ(DriveInfo::label(m_base + QLatin1String("/disk")), QStringLiteral("Demo Disk 1"));
    EXPECT_EQ(DriveInfo::type(m_base + QLatin1String("/disk")), DriveInfo::Fixed) << "loop devices are not removable";
    EXPECT_FALSE(DriveInfo::isSubstituted(m_base + QLatin1String("/disk")));
}

}  // namespace
