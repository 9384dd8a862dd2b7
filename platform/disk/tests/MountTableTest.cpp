/*
 * Checks how mountinfo text becomes entries and how a path is matched to its mount. The first two
 * tests feed fixed text to the parser, so they do not depend on the machine. The last one reads a
 * table through read() and asserts only that some mount holds "/" and has a type.
 */
#include "disk/MountTable.h"

#include <gtest/gtest.h>

namespace {

TEST(MountTableTest, ParsesKernelLinesAndSkipsOthers)
{
    const QByteArray text =
        "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        "40 22 0:34 / /media/USB\\040Stick rw,nosuid shared:20 master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
        "41 22 0:50 /export /mnt/share rw - nfs4 server:/export rw\n"
        "42 22 0:51 / /mnt/odd\\134name rw - tmpfs tmp\\011fs rw\n"
        "\n"
        "garbage line\n"
        "43 22 0:52 / /mnt/nosep rw tmpfs tmpfs rw\n"          // no "-"
        "44 22 x:52 / /mnt/baddev rw - tmpfs tmpfs rw\n"       // device not numeric
        "45 22 0:53 / relative rw - tmpfs tmpfs rw\n"          // mount point not absolute
        "46 22 0:54 / /mnt/short rw -\n"                        // no type and source
        "47 22 0:55 / /mnt/trunc\\04 rw - tmpfs t rw\n";         // a cut escape stays as written
    const QList<MountTable::Entry> e = MountTable::parse(text);
    // Mounts 22, 40, 41, 42 and 47 remain of the eleven lines; the blank line, "garbage line" and
    // mounts 43 to 46 are dropped.
    ASSERT_EQ(e.size(), 5);
    EXPECT_EQ(e[0].major, 254u);
    EXPECT_EQ(e[0].minor, 1u);
    EXPECT_EQ(e[0].mountPoint, QStringLiteral("/"));
    EXPECT_EQ(e[0].fsType, QStringLiteral("ext4"));
    EXPECT_EQ(e[0].source, QStringLiteral("/dev/vda1"));
    // With two optional fields the "-" stands at index 8, so the type is taken from index 9.
    EXPECT_EQ(e[1].mountPoint, QStringLiteral("/media/USB Stick")) << "optional fields and escapes";
    EXPECT_EQ(e[1].fsType, QStringLiteral("vfat"));
    EXPECT_EQ(e[2].root, QStringLiteral("/export"));
    EXPECT_EQ(e[2].source, QStringLiteral("server:/export"));
    // "\134" is 64 + 24 + 4 = 92, the backslash.
    EXPECT_EQ(e[3].mountPoint, QStringLiteral("/mnt/odd\\name"));
    // The fields are split before "\011" becomes a tab, so the tab does not cut the source in two.
    EXPECT_EQ(e[3].source, QStringLiteral("tmp\tfs"));
    EXPECT_EQ(e[4].mountPoint, QStringLiteral("/mnt/trunc\\04"));
    EXPECT_TRUE(MountTable::parse(QByteArray()).isEmpty());
}

TEST(MountTableTest, TheMountOfAPathIsTheLongestFolderPrefixMountedLast)
{
    const QList<MountTable::Entry> e = MountTable::parse(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:17 / /mnt/a rw - ext4 /dev/sdb1 rw\n"
        "3 1 0:40 / /mnt/a rw - tmpfs tmpfs rw\n"  // mounted over the one before
        "4 1 8:33 / /mnt/ab rw - ext4 /dev/sdc1 rw\n");
    // The sources differ between the four mounts, so the source alone tells which entry was
    // chosen, even for the two that share /mnt/a.
    auto sourceOf = [&](const char* path) {
        const MountTable::Entry* m = MountTable::mountOf(e, QString::fromLatin1(path));
        return m ? m->source : QStringLiteral("(none)");
    };
    EXPECT_EQ(sourceOf("/mnt/a/x/y"), QStringLiteral("tmpfs"));
    EXPECT_EQ(sourceOf("/mnt/a"), QStringLiteral("tmpfs"));
    EXPECT_EQ(sourceOf("/mnt/ab"), QStringLiteral("/dev/sdc1"));
    EXPECT_EQ(sourceOf("/mnt/abc"), QStringLiteral("/dev/sda1")) << "prefixes count by whole components";
    EXPECT_EQ(sourceOf("/"), QStringLiteral("/dev/sda1"));
    EXPECT_EQ(MountTable::mountOf({}, QStringLiteral("/x")), nullptr);
    // Even the root mount holds only paths that begin with a slash.
    EXPECT_EQ(MountTable::mountOf(e, QStringLiteral("relative")), nullptr);
}

TEST(MountTableTest, TheRunningSystemHasARootMount)
{
    QList<MountTable::Entry> e;
    ASSERT_TRUE(MountTable::read(e));
    const MountTable::Entry* root = MountTable::mountOf(e, QStringLiteral("/"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->mountPoint, QStringLiteral("/"));
    EXPECT_FALSE(root->fsType.isEmpty());
}

}  // namespace
