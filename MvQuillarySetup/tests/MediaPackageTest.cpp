#include "install/MediaPackage.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class MediaPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = TestEnv::root() + QStringLiteral("/media-package");
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    }
    QString file(const char* name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }
    QString m_folder;
};

// The held file is the one that was checked: a file put under its name
// afterwards is never what the descriptor names.
TEST_F(MediaPackageTest, TheDescriptorNamesTheFileCheckedWhateverHappensToItsName)
{
    ASSERT_TRUE(TestEnv::writeFile(file("app.msi"), "the media's package"));
    const auto held = MediaPackage::open(file("app.msi"));
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->safe());
    EXPECT_EQ(MediaPackage::open(file("app.msi")), held) << "one descriptor a file while it is held";
    ASSERT_TRUE(TestEnv::writeFile(file("other.msi"), "another package"));
    ASSERT_EQ(::rename(QFile::encodeName(file("other.msi")).constData(), QFile::encodeName(file("app.msi")).constData()), 0);
    EXPECT_EQ(TestEnv::readFile(held->descriptorPath()), QByteArray("the media's package"));
    // The name now names another file: it is opened afresh, the one held
    // before still reads as it was.
    EXPECT_FALSE(held->current());
    const auto again = MediaPackage::open(file("app.msi"));
    ASSERT_TRUE(again);
    EXPECT_NE(again, held);
    EXPECT_TRUE(again->current());
    EXPECT_EQ(TestEnv::readFile(again->descriptorPath()), QByteArray("another package"));
    EXPECT_EQ(TestEnv::readFile(held->descriptorPath()), QByteArray("the media's package"));
}

// What no other account may be kept from changing is never safe: a link, a
// FIFO (opened without waiting for a writer), a folder, and the owners and
// modes of files and folders.
TEST_F(MediaPackageTest, OnlyAFileOfRootsOrTheSetupsOwnThatOthersCannotWriteIsSafe)
{
    ASSERT_TRUE(TestEnv::writeFile(file("real.msi"), "package"));
    ASSERT_EQ(::symlink(QFile::encodeName(file("real.msi")).constData(), QFile::encodeName(file("link.msi")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("fifo.msi")).constData(), 0644), 0);
    QDir().mkpath(file("folder.msi"));
    for (const char* name : {"link.msi", "fifo.msi", "folder.msi"}) {
        SCOPED_TRACE(name);
        const auto held = MediaPackage::open(file(name));
        EXPECT_FALSE(held && held->safe());
    }
    EXPECT_FALSE(MediaPackage::open(file("missing.msi")));

    const uid_t me = ::geteuid();
    const uid_t other = TestEnv::nobodyUid() == me ? me + 1 : TestEnv::nobodyUid();
    struct Row {
        uid_t owner;
        mode_t mode;
        bool safe;
    };
    const Row rows[] = {
        {0, 0644, true},       {me, 0600, true},      {0, 0755, true},       {0, 01755, true},
        {0, 0664, false},      {0, 0646, false},      {0, 01777, false},     {other, 0644, other == 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.owner << " " << std::oct << row.mode);
        EXPECT_EQ(MediaPackage::ownedSafely(row.owner, row.mode, me), row.safe);
    }
}

}  // namespace
