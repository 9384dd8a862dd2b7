// The private copy of a checked package: made from the whole descriptor into
// a new 0700 folder, refused for a name that is not one plain file name, and
// gone with its folder when the copy goes.
#include "PrivatePackageCopy.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(PrivatePackageCopyTest, CopiesTheWholeDescriptorIntoANewPrivateFolderAndRemovesIt) {
    const QString parent = TestEnv::root() + "/private";
    ASSERT_TRUE(QDir().mkpath(parent));
    const QString source = TestEnv::root() + "/package.msi";
    const QByteArray content = QByteArray(200000, 'p') + "end";
    ASSERT_TRUE(TestEnv::writeFile(source, content));
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char skip[100];
    ASSERT_EQ(::read(fd, skip, sizeof skip), ssize_t(sizeof skip));  // the position does not matter
    QString path;
    {
        PrivatePackageCopy copy;
        QString error;
        ASSERT_TRUE(copy.make(fd, parent, "package.msi", &error)) << error.toStdString();
        path = copy.path();
        EXPECT_EQ(QFileInfo(path).fileName(), "package.msi");
        EXPECT_EQ(TestEnv::readFile(path), content);
        struct stat folder {}, file {};
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &file), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(folder.st_uid, ::geteuid());
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_EQ(QFileInfo(path).absolutePath().section('/', 0, -2), parent);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));

    for (const char* name : {"", "../package.msi", "a/b.msi", ".", ".."}) {
        PrivatePackageCopy copy;
        QString error;
        EXPECT_FALSE(copy.make(fd, parent, name, &error)) << name;
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(copy.path().isEmpty());
    }
    // A parent that is not there: refused, nothing made.
    PrivatePackageCopy copy;
    QString error;
    EXPECT_FALSE(copy.make(fd, TestEnv::root() + "/missing", "package.msi", &error));
    EXPECT_TRUE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    ::close(fd);
}
