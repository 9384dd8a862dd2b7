// The package probe ends with its caller: when the caller's end of the
// connection is gone (the caller was killed), the probe ends at once, also
// in the middle of reading a package.
#include "msi/MsiPackageProbe.h"
#include "msi/tests/MsiProbeSpawn.h"

#include "TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Whether the process's main thread is in a call that looks a file up
// (an open or a stat) now.
bool inLookup(pid_t pid)
{
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly)) return false;
    const long number = syscall.readAll().split(' ').value(0).toLong();
    return number == SYS_openat || number == SYS_open || number == SYS_newfstatat || number == SYS_statx || number == SYS_stat ||
           number == SYS_lstat;
}

// Waits up to ms for pid to end; true when it ended (and was reaped).
bool endsWithin(pid_t pid, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        ::usleep(20000);
    }
    return false;
}

// Whether the process is ending: its main thread has the kill that ending a
// process sends to every thread still running pending.
bool ending(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigPnd:")) return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGKILL - 1));
    return false;
}

TEST(MsiProbeEndTest, TheProbeEndsAtOnceWhenItsCallerIsGoneAlsoWhileAPackageHoldsItsRead)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a FUSE file system";
    const QString probe = MsiPackageProbe::probeProgram();
    ASSERT_FALSE(probe.isEmpty()) << "the probe is built beside the programs";
    const QString mountPoint = TestEnv::root() + "/hung";
    const QString local = TestEnv::root() + "/local.txt";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_TRUE(TestEnv::writeFile(local, "local"));

    // A file system whose file "held" never answers a stat, for 20 s at most.
    QProcess server;
    server.start(TestEnv::binDir() + "/fuse_holder", {mountPoint, local});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && server.waitForReadyRead(10000)) said += server.readAllStandardOutput();
    if (said.startsWith("unavailable")) GTEST_SKIP() << said.constData();
    ASSERT_TRUE(said.startsWith("ready ")) << said.constData();
    // The helper's mount is in a mount namespace of its own: reached here
    // through its root.
    const QByteArray held = QStringLiteral("/proc/%1/root%2/held").arg(server.processId()).arg(mountPoint).toLocal8Bit();

    int caller = -1;
    const pid_t pid = MsiProbeSpawn::start(&caller);
    ASSERT_GT(pid, 0);

    const QByteArray request = MsiProbeSpawn::request(held);
    ASSERT_EQ(::write(caller, request.constData(), request.size()), request.size());
    // Waiting there, not passing by (the program's start opens and stats
    // files too): still in the call a fifth of a second later.
    bool reading = false;
    for (int waited = 0; !reading && waited < 10000; waited += 20) {
        reading = inLookup(pid) && (::usleep(200000), inLookup(pid));
        if (!reading) ::usleep(20000);
    }
    EXPECT_TRUE(reading) << "the probe never waited on the package";

    // The caller goes (as a killed caller's descriptors do). A file system
    // that has taken a request keeps even a killed thread until it answers,
    // so what shows here is that the probe is ending while the read still
    // waits: a read that is only slow ends with it.
    ::close(caller);
    bool told = false;
    for (int waited = 0; !told && waited < 8000; waited += 20) {
        told = ending(pid);
        if (!told) ::usleep(20000);
    }
    server.closeWriteChannel();  // the file system lets go
    EXPECT_TRUE(server.waitForFinished(30000));
    EXPECT_TRUE(endsWithin(pid, 30000));
    EXPECT_TRUE(told) << "the probe went on reading after its caller was gone";
}

}  // namespace
