#include "process/ProgramFile.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Case {
    const char* name;
    int mode;            // of the file made at the path; 0: make no regular file
    const char* layout;  // "file", "symlink", "dir", "missing"
    int expectedError;   // 0: accepted
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProgramFileOpen : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(ProgramFileOpen, AcceptsOnlyRegularFilesNoOneElseCanChange) {
    const Case& c = GetParam();
    const QString target = TestEnv::root() + QStringLiteral("/target");
    const QString path = TestEnv::root() + QStringLiteral("/program");
    ASSERT_TRUE(TestEnv::writeFile(target, "content"));
    chmod(target.toLocal8Bit().constData(), c.mode);
    const QString layout = QString::fromLatin1(c.layout);
    if (layout == "file") {
        ASSERT_TRUE(QFile::rename(target, path));
    } else if (layout == "symlink") {
        ASSERT_TRUE(QFile::link(target, path));
    } else if (layout == "dir") {
        ASSERT_TRUE(QDir().mkpath(path));
    }
    ProgramFile file;
    int error = -1;
    EXPECT_EQ(file.open(path, error), c.expectedError == 0);
    EXPECT_EQ(error, c.expectedError);
    EXPECT_EQ(file.isOpen(), c.expectedError == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFileOpen,
    ::testing::Values(Case{"OwnerOnlyWritable", 0755, "file", 0}, Case{"ReadOnly", 0555, "file", 0},
                      Case{"GroupWritable", 0775, "file", EPERM}, Case{"OthersWritable", 0757, "file", EPERM},
                      Case{"SymbolicLink", 0755, "symlink", ELOOP}, Case{"Folder", 0755, "dir", ENOEXEC},
                      Case{"Missing", 0755, "missing", ENOENT}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ProgramFileTest, ContentPathReadsTheOpenedFileNotWhatNowHasItsPath) {
    const QString path = TestEnv::root() + QStringLiteral("/program");
    ASSERT_TRUE(TestEnv::writeFile(path, "original"));
    chmod(path.toLocal8Bit().constData(), 0755);
    ProgramFile file;
    int error = 0;
    ASSERT_TRUE(file.open(path, error));
    ASSERT_TRUE(QFile::rename(path, path + ".old"));
    ASSERT_TRUE(TestEnv::writeFile(path, "replacement"));
    EXPECT_EQ(TestEnv::readFile(file.contentPath()), QByteArray("original"));
    EXPECT_EQ(file.path(), path);

    ProgramFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(moved.isOpen());
    const int fd = moved.fd();
    moved.close();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
}
