// Which processes use a file: one that holds it open, one that runs it, and
// none for a file nobody uses; links are not followed to name a file.
#include "process/FileUsers.h"

#include "disk/MountTable.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool usedBy(const std::vector<FileUsers::User>& users, qint64 pid) {
    for (const FileUsers::User& u : users)
        if (u.pid == pid) return true;
    return false;
}

}  // namespace

TEST(FileUsersTest, FindsTheProcessesThatHoldOrRunAFile) {
    const QString held = TestEnv::root() + "/held.txt";
    const QString unused = TestEnv::root() + "/unused.txt";
    const QString program = TestEnv::root() + "/my:sleep";
    ASSERT_TRUE(TestEnv::writeFile(held, "held"));
    ASSERT_TRUE(TestEnv::writeFile(unused, "unused"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::link(held, TestEnv::root() + "/link.txt"));

    QProcess holder;
    holder.start("sh", {"-c", "exec 3<\"$0\"; exec sleep 120", held});
    QProcess runner;
    runner.start(program, {"120"});
    ASSERT_TRUE(holder.waitForStarted() && runner.waitForStarted());

    FileUsers::FileId heldId, unusedId, programId, linkId;
    ASSERT_TRUE(FileUsers::idOf(held, heldId));
    ASSERT_TRUE(FileUsers::idOf(unused, unusedId));
    ASSERT_TRUE(FileUsers::idOf(program, programId));
    EXPECT_FALSE(FileUsers::idOf(TestEnv::root() + "/link.txt", linkId)) << "a link names no file";
    EXPECT_FALSE(FileUsers::idOf(TestEnv::root(), linkId)) << "a folder is no file";
    EXPECT_FALSE(FileUsers::idOf(TestEnv::root() + "/missing", linkId));

    std::vector<FileUsers::User> users;
    for (int i = 0; i < 250 && !usedBy(users, holder.processId()); ++i, QThread::msleep(20)) users = FileUsers::of({heldId});
    ASSERT_TRUE(usedBy(users, holder.processId()));
    EXPECT_FALSE(usedBy(users, runner.processId()));
    for (const FileUsers::User& u : users)
        if (u.pid == holder.processId()) EXPECT_EQ(u.name, "sleep");
    users = FileUsers::of({programId});
    ASSERT_TRUE(usedBy(users, runner.processId()));
    for (const FileUsers::User& u : users)
        if (u.pid == runner.processId()) EXPECT_EQ(u.name, "my_sleep") << "':' never reaches the name";
    EXPECT_TRUE(FileUsers::of({unusedId}).empty());
    EXPECT_TRUE(FileUsers::of({}).empty());
    // This process holds the file too; it is never listed.
    QFile own(unused);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_TRUE(FileUsers::of({unusedId}).empty());
    holder.kill();
    runner.kill();
    holder.waitForFinished();
    runner.waitForFinished();
}

// A file whose path is longer than the kernel names (over a page) is found
// held all the same.
TEST(FileUsersTest, AFileWithAPathTooLongToNameIsFoundHeld) {
    const QByteArray part(200, 'd');
    constexpr int kLevels = 25;  // about 5 kB of path below the root
    std::vector<int> levels{::open(QFile::encodeName(TestEnv::root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(levels.back(), 0);
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(::mkdirat(levels.back(), part.constData(), 0700), 0);
        levels.push_back(::openat(levels.back(), part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
    }
    const int file = ::openat(levels.back(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(file, &st), 0);
    ::close(file);
    const FileUsers::FileId fileId{st.st_dev, st.st_ino};

    QProcess holder;
    holder.setWorkingDirectory(TestEnv::root());
    holder.start("sh", {"-c", "i=0; while [ $i -lt $1 ]; do cd -P \"$0\" || exit 1; i=$((i+1)); done; exec 3<f; exec sleep 120",
                        QString::fromLatin1(part), QString::number(kLevels)});
    ASSERT_TRUE(holder.waitForStarted());
    std::vector<FileUsers::User> users;
    for (int i = 0; i < 250 && holder.state() == QProcess::Running && !usedBy(users, holder.processId());
         ++i, QThread::msleep(20))
        users = FileUsers::of({fileId});
    EXPECT_TRUE(usedBy(users, holder.processId()));
    holder.kill();
    holder.waitForFinished();

    // Taken down from the deepest level, as no path reaches it.
    ::unlinkat(levels.back(), "f", 0);
    for (int i = kLevels; i > 0; --i) {
        ::close(levels[size_t(i)]);
        ::unlinkat(levels[size_t(i - 1)], part.constData(), AT_REMOVEDIR);
    }
    ::close(levels.front());
}

// The program a process runs is found by the program file itself, also
// where its mappings name it too late in their table for the scan to read.
TEST(FileUsersTest, AProgramIsFoundRunningWhateverItsMappingsSay) {
    const QString program = TestEnv::binDir() + "/maps_padder";
    FileUsers::FileId programId;
    ASSERT_TRUE(FileUsers::idOf(program, programId));
    ASSERT_TRUE(QDir().mkpath(TestEnv::root() + "/deep"));
    QProcess padder;
    padder.start(program, {TestEnv::root() + "/deep"});
    ASSERT_TRUE(padder.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && padder.waitForReadyRead(10000)) said += padder.readAllStandardOutput();
    if (said.startsWith("unavailable")) GTEST_SKIP() << said.constData();
    ASSERT_EQ(said, "ready\n");
    EXPECT_TRUE(usedBy(FileUsers::of({programId}), padder.processId()));
    padder.closeWriteChannel();
    EXPECT_TRUE(padder.waitForFinished(10000));
}

// A file a process has mapped and no longer holds open is found by its line
// in the process's mapping table, wherever the pieces the table is read in
// cut the lines before it (each long line is about 3.9 kB; the counts put
// the file's line in the first piece, across a cut and well past several).
TEST(FileUsersTest, AMappedFileIsFoundWhereverItsLineFallsInTheTable) {
    const QString program = TestEnv::binDir() + "/maps_padder";
    const QString mapped = TestEnv::root() + "/mapped.bin";
    {
        QFile f(mapped);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(4096, 'm')), 4096);
    }
    FileUsers::FileId mappedId;
    ASSERT_TRUE(FileUsers::idOf(mapped, mappedId));
    for (const int count : {0, 3, 16, 17, 40, 300}) {
        SCOPED_TRACE(count);
        const QString folder = TestEnv::root() + "/pad" + QString::number(count);
        ASSERT_TRUE(QDir().mkpath(folder));
        QProcess padder;
        padder.start(program, {folder, mapped, QString::number(count)});
        ASSERT_TRUE(padder.waitForStarted());
        QByteArray said;
        while (!said.contains('\n') && padder.waitForReadyRead(10000)) said += padder.readAllStandardOutput();
        if (said.startsWith("unavailable")) GTEST_SKIP() << said.constData();
        ASSERT_EQ(said, "ready\n");
        EXPECT_TRUE(usedBy(FileUsers::of({mappedId}), padder.processId()));
        padder.closeWriteChannel();
        EXPECT_TRUE(padder.waitForFinished(10000));
    }
}

// A process holding a file open on a file system that no longer answers
// (its server hangs, as a dead network mount does) does not hold the scan:
// the scan ends, still finds what that process holds elsewhere, and asks
// the hung file system nothing (the helper leaves such a question
// unanswered for 20 s, then drops its connection).
TEST(FileUsersTest, AFileSystemThatNoLongerAnswersDoesNotHoldTheScan) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a FUSE file system";
    const QString mountPoint = TestEnv::root() + "/hung";
    const QString local = TestEnv::root() + "/local.txt";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_TRUE(TestEnv::writeFile(local, "local"));
    FileUsers::FileId localId;
    ASSERT_TRUE(FileUsers::idOf(local, localId));

    QProcess server;
    server.start(TestEnv::binDir() + "/fuse_holder", {mountPoint, local});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && server.waitForReadyRead(10000)) said += server.readAllStandardOutput();
    if (said.startsWith("unavailable")) GTEST_SKIP() << said.constData();
    unsigned major = 0, minor = 0;
    int holder = 0;
    ASSERT_EQ(std::sscanf(said.constData(), "ready %u:%u %d", &major, &minor, &holder), 3) << said.constData();

    // The scans run apart, so that a scan that waits fails the test instead
    // of holding it.
    const auto scan = [](std::vector<FileUsers::FileId> files) {
        auto done = std::make_shared<std::promise<std::vector<FileUsers::User>>>();
        std::future<std::vector<FileUsers::User>> result = done->get_future();
        std::thread([done, files] { done->set_value(FileUsers::of(files)); }).detach();
        return result;
    };
    std::future<std::vector<FileUsers::User>> found = scan({localId});
    const bool ended = found.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    // A file on that file system itself (its inode 2) is looked for by the
    // attributes the kernel holds, without asking the server.
    std::future<std::vector<FileUsers::User>> onHung = scan({FileUsers::FileId{makedev(major, minor), 2}});
    const bool hungEnded = ended && onHung.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    server.closeWriteChannel();  // the server drops its connection and ends
    EXPECT_TRUE(server.waitForFinished(30000));
    ASSERT_TRUE(ended) << "the scan waited on the file system that does not answer";
    EXPECT_TRUE(usedBy(found.get(), holder));
    ASSERT_TRUE(hungEnded) << "the scan for a file there waited on it";
    EXPECT_TRUE(usedBy(onHung.get(), holder));
}

// Which file systems the scan never asks: those whose answers may never come.
TEST(FileUsersTest, NetworkAndFuseFileSystemsAreTheOnesThatMayWait) {
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "glusterfs", "fuse", "fuseblk", "fuse.sshfs",
                             "fuse.quillarytest", "virtiofs"})
        EXPECT_TRUE(FileUsers::mayWait(QString::fromLatin1(type))) << type;
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "proc", "sysfs", "vfat", "", "fuse2", "nfsd",
                             "fusectl"})
        EXPECT_FALSE(FileUsers::mayWait(QString::fromLatin1(type))) << type;
    // The mount id a descriptor's fdinfo names is the first field of the mount's line.
    const QList<MountTable::Entry> mounts = MountTable::parse(
        "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "x 29 0:50 / /mnt/a rw - nfs4 server:/export rw\n"
        "131 29 0:61 / /mnt/b rw,nosuid - fuse.sshfs me@host: rw,user_id=0\n");
    ASSERT_EQ(mounts.size(), 3);
    EXPECT_EQ(mounts[0].id, 29);
    EXPECT_EQ(mounts[1].id, -1);
    EXPECT_EQ(mounts[2].id, 131);
    EXPECT_EQ(mounts[2].fsType, "fuse.sshfs");
}
