/*
 * Tests InstanceLock between objects of one process, against a helper process that holds a lock
 * until it is killed, and, when run as root, against another account. startHolder returns only
 * after the helper has reported, so a test that uses it can rely on the lock being taken. The
 * tests use different lock names, so a lock file left by one does not meet another.
 */
#include "servicecontrol/InstanceLock.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The helper takes the lock named by its first argument and prints "held", "busy" or "failed".
QString lockHolder() { return TestEnv::binDir() + QStringLiteral("/servicecontrol_lockholder"); }

// Starts the helper holding name and waits until it reports.
bool startHolder(QProcess& process, const QString& name) {
    process.start(lockHolder(), {name});
    if (!process.waitForStarted(10000)) return false;
    // Waits for a whole line, as the output may arrive in pieces. A helper that ends without
    // printing one makes waitForReadyRead fail, so the loop ends.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(30000)) return false;
    return process.readLine().trimmed() == "held";
}

}  // namespace

TEST(InstanceLockTest, NameIsAShortSafeDigestOfTheKey) {
    const QString a = InstanceLock::nameFor(QStringLiteral("Prefix"), QStringLiteral("C:/A/../B/ with / slashes"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("Prefix-")));
    // "Prefix-" has 7 characters and the digest adds 64.
    EXPECT_EQ(a.size(), 7 + 64);
    EXPECT_FALSE(a.contains(QLatin1Char('/')));
    EXPECT_EQ(a, InstanceLock::nameFor(QStringLiteral("Prefix"), QStringLiteral("C:/A/../B/ with / slashes")));
    // One more character in the key must give another name.
    EXPECT_NE(a, InstanceLock::nameFor(QStringLiteral("Prefix"), QStringLiteral("C:/A/../B/ with / slashes2")));
    EXPECT_EQ(InstanceLock::pathFor(a), KnownFolders::runFolder() + "/" + a + ".lock");
}

TEST(InstanceLockTest, OneHolderAtATimeAndReleaseFreesIt) {
    InstanceLock first;
    InstanceLock second;
    ASSERT_EQ(first.acquire(QStringLiteral("guard")), InstanceLock::Result::Acquired) << first.errorString().toStdString();
    EXPECT_TRUE(first.isHeld());
    // Both objects live in the same process, so the lock must tell objects apart and not only
    // processes.
    EXPECT_EQ(second.acquire(QStringLiteral("guard")), InstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.isHeld());
    // A refused acquire leaves the object usable for another name.
    EXPECT_EQ(second.acquire(QStringLiteral("other")), InstanceLock::Result::Acquired);
    first.release();
    // A new object is needed here, since second now holds "other".
    InstanceLock third;
    EXPECT_EQ(third.acquire(QStringLiteral("guard")), InstanceLock::Result::Acquired);
}

TEST(InstanceLockTest, AnotherProcessHoldsItUntilKilled) {
    QProcess holder;
    ASSERT_TRUE(startHolder(holder, QStringLiteral("crossprocess")));
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("crossprocess")), InstanceLock::Result::HeldElsewhere);
    holder.kill();  // SIGKILL: no chance to clean up
    // The lock is free only when the process has really ended, so the test waits before it tries
    // again.
    ASSERT_TRUE(holder.waitForFinished(30000));
    // The lock file outlives its holder, so its presence alone does not mean that the lock is
    // held.
    EXPECT_TRUE(QFileInfo::exists(InstanceLock::pathFor(QStringLiteral("crossprocess"))));
    EXPECT_EQ(lock.acquire(QStringLiteral("crossprocess")), InstanceLock::Result::Acquired);
}

TEST(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepIt) {
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("inherit")), InstanceLock::Result::Acquired);
    QProcess child;  // inherits nothing: the descriptor is close-on-exec
    // The child is still running when the lock is released and taken again; with an inherited
    // descriptor it could keep the lock held.
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(10000));
    lock.release();
    InstanceLock again;
    EXPECT_EQ(again.acquire(QStringLiteral("inherit")), InstanceLock::Result::Acquired);
    child.kill();
    child.waitForFinished(10000);
}

TEST(InstanceLockTest, RefusesUnsafeNamesAndPlantedLinks) {
    InstanceLock lock;
    // A lock name becomes a file name in the run folder, and "../escape" would lead out of it.
    EXPECT_EQ(lock.acquire(QStringLiteral("../escape")), InstanceLock::Result::Failed);
    EXPECT_EQ(lock.acquire(QString()), InstanceLock::Result::Failed);
    // The link below needs the run folder, which the two refused calls may not have created.
    QDir().mkpath(KnownFolders::runFolder());
    const QString target = TestEnv::root() + QStringLiteral("/victim");
    ASSERT_TRUE(TestEnv::writeFile(target, "keep"));
    // The lock's path is now a link to a file elsewhere; acquire must fail and not follow it.
    ASSERT_TRUE(QFile::link(target, InstanceLock::pathFor(QStringLiteral("planted"))));
    EXPECT_EQ(lock.acquire(QStringLiteral("planted")), InstanceLock::Result::Failed);
    EXPECT_FALSE(lock.errorString().isEmpty());
    // The link's target must be neither truncated nor overwritten.
    EXPECT_EQ(TestEnv::readFile(target), QByteArray("keep"));
}

TEST(InstanceLockTest, AnotherAccountIsKeptOutByALockFileItCannotWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the holder as another account";
    // Mode 0711 lets the other account pass through both folders to reach the files inside,
    // without listing them.
    for (const QString& path : {QFileInfo(TestEnv::root()).absolutePath(), TestEnv::root()})
        ::chmod(path.toLocal8Bit().constData(), 0711);
    InstanceLock mine;
    ASSERT_EQ(mine.acquire(QStringLiteral("shared")), InstanceLock::Result::Acquired);
    // The time-out is needed because a helper that gets the lock never exits by itself.
    auto runAsNobody = [] {
        return TestEnv::run(QStringLiteral("/usr/bin/setpriv"),
                            {"--reuid=65534", "--regid=65534", "--clear-groups", lockHolder(), "shared"}, 2000);
    };
    const TestEnv::ProcessResult busy = runAsNobody();
    // The other account must see the lock as busy, not as a failure, although it did not create
    // the file.
    EXPECT_EQ(busy.out.trimmed(), QByteArray("busy")) << busy.err.toStdString();
    mine.release();
    const TestEnv::ProcessResult held = runAsNobody();  // holds it until killed by the time-out
    EXPECT_EQ(held.out.trimmed(), QByteArray("held")) << held.err.toStdString();
}
