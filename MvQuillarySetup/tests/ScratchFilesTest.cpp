#include "install/ScratchFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.setPermissions(mode);
}

}  // namespace

// The copy holds the source's bytes, is private whatever the source's mode,
// replaces a link planted at its name without writing through it, and fails
// cleanly for a missing source.
TEST(ScratchFilesTest, CopyIsPrivateAndNeverWritesThroughALink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("package.msi"));
    const QByteArray bytes = QByteArray(200000, 'p') + QByteArray("end");
    ASSERT_TRUE(writeFile(source, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ReadOther));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(writeFile(outside, "kept", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString target = dir.filePath(QStringLiteral("copy.msi"));
    ASSERT_TRUE(QFile::link(outside, target));

    ASSERT_TRUE(ScratchFiles::copy(source, target));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));

    EXPECT_FALSE(ScratchFiles::copy(dir.filePath(QStringLiteral("missing.msi")), dir.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
}
