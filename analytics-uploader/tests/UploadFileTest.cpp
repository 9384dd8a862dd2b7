#include "UploadFile.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

class UploadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TestEnv::root() + "/files";
        TestEnv::writeFile(folder + "/a.json", QByteArray("{\"a\":\0}", 7));
        fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }
    QString folder;
    int fd = -1;
};

TEST_F(UploadFileTest, ReadsTheWholeFileWithItsZeroBytes) {
    UploadFile file;
    ASSERT_EQ(file.read(fd, "a.json", 100), UploadFile::Status::Read);
    EXPECT_EQ(file.content(), std::string("{\"a\":\0}", 7));
    EXPECT_TRUE(file.unchangedAt(fd, "a.json"));
}

TEST_F(UploadFileTest, WhatIsNotAPlainReadableFileIsNotRead) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe.json").constData(), 0600), 0);
    ASSERT_EQ(::symlink("a.json", QFile::encodeName(folder + "/link.json").constData()), 0);
    TestEnv::writeFile(folder + "/dir.json/x", "x");
    UploadFile file;
    EXPECT_EQ(file.read(fd, "pipe.json", 100), UploadFile::Status::Unreadable);
    EXPECT_EQ(file.read(fd, "link.json", 100), UploadFile::Status::Unreadable);
    EXPECT_EQ(file.read(fd, "dir.json", 100), UploadFile::Status::Unreadable);
    EXPECT_EQ(file.read(fd, "gone.json", 100), UploadFile::Status::Missing);
    EXPECT_EQ(file.read(fd, "a.json", 6), UploadFile::Status::TooLarge);
    EXPECT_TRUE(file.content().empty());
}

TEST_F(UploadFileTest, AFileWrittenAgainAfterItWasReadCountsAsChanged) {
    UploadFile file;
    ASSERT_EQ(file.read(fd, "a.json", 100), UploadFile::Status::Read);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TestEnv::writeFile(folder + "/a.json", QByteArray("{\"a\":\0}", 7));  // same size, new write time
    EXPECT_FALSE(file.unchangedAt(fd, "a.json"));
    ASSERT_EQ(file.read(fd, "a.json", 100), UploadFile::Status::Read);
    QFile::remove(folder + "/a.json");
    TestEnv::writeFile(folder + "/a.json", "{}");
    EXPECT_FALSE(file.unchangedAt(fd, "a.json"));
}

}  // namespace
