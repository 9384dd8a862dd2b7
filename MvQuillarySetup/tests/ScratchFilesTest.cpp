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

#include "TestEnv.h"

#include <QFileInfo>
#include <memory>
#include <unistd.h>

namespace {

QString othersFolder(const QString& path)
{
    QDir().mkpath(path);
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    return path;
}

bool isEmptyFolder(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

}  // namespace

// The installer database layer opens the working files by path, so the
// folder must be one no other account can change: a link in its place or on
// the way to it, another account's folder and a folder anyone may write are
// refused, and nothing is made in what they lead to.
TEST(ScratchFilesTest, AFolderAnotherAccountCanChangeIsRefused)
{
    ASSERT_NE(int(TestEnv::nobodyUid()), -1);
    const QString work = TestEnv::root() + QStringLiteral("/scratch-refused");
    const QString theirs = othersFolder(work + QStringLiteral("/theirs"));
    const QString link = work + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    const QString open = work + QStringLiteral("/open");
    QDir().mkpath(open);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    struct Case {
        const char* name;
        QString folder;
        QString watched;  // where nothing may appear
    };
    const Case cases[] = {
        {"a link in the folder's place", link, theirs},
        {"a link on the way", link + QStringLiteral("/inner"), theirs},
        {"another account's folder", theirs, theirs},
        {"a folder anyone may write", open, open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFiles scratch(c.folder, QStringLiteral("_media"));
        EXPECT_FALSE(scratch.ok());
        EXPECT_NE(scratch.error(), 0);
        EXPECT_TRUE(isEmptyFolder(c.watched));
    }
}

// The placeholder and the working files are made and removed in the folder
// first opened: a folder moved away and replaced by a link to another
// account's folder meanwhile gets its own files removed, and the other
// account's files of the same names stay.
TEST(ScratchFilesTest, WorkingFilesAreRemovedFromTheFolderFirstOpened)
{
    const QString work = TestEnv::root() + QStringLiteral("/scratch-swapped");
    const QString folder = work + QStringLiteral("/local");
    const QString theirs = othersFolder(work + QStringLiteral("/theirs"));
    auto scratch = std::make_unique<ScratchFiles>(folder, QStringLiteral("_langpack"));
    ASSERT_TRUE(scratch->ok()) << scratch->error();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(scratch->base()).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const QString name = QFileInfo(scratch->base()).fileName();
    const QString working = scratch->file(QStringLiteral(".msi"));
    ASSERT_TRUE(writeFile(working, "mine", QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".moved")));
    ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), QFile::encodeName(folder).constData()), 0);
    for (const QString& file : {name, name + QStringLiteral(".msi")})
        ASSERT_TRUE(writeFile(theirs + QLatin1Char('/') + file, "theirs", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    scratch.reset();
    EXPECT_TRUE(QFile::exists(theirs + QLatin1Char('/') + name));
    EXPECT_TRUE(QFile::exists(theirs + QLatin1Char('/') + name + QStringLiteral(".msi")));
    EXPECT_TRUE(isEmptyFolder(folder + QStringLiteral(".moved")));
}
