// Which processes use a file: one that holds it open, one that runs it, and
// none for a file nobody uses; links are not followed to name a file.
#include "process/FileUsers.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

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
