// Detached starts of an opened program: what the program gets, that it is
// never the caller's child, that exactly the opened file runs (also a "#!"
// script whose path is taken by another file after the open), and the
// errors of a start that cannot happen.
#include "process/DetachedStart.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The file's content once it exists and has stopped changing (the program
// that writes it is no child of ours to wait for).
QByteArray settledContent(const QString& path) {
    QDeadlineTimer deadline(10000);
    QByteArray last;
    while (!deadline.hasExpired()) {
        const QByteArray now = QFile::exists(path) ? TestEnv::readFile(path) : QByteArray();
        if (!now.isEmpty() && now == last)
            return now;
        last = now;
        QThread::msleep(100);
    }
    return QByteArray();
}

ProgramFile openProgram(const QString& path) {
    ProgramFile file;
    int error = 0;
    EXPECT_TRUE(file.open(path, error)) << path.toStdString() << " errno " << error;
    return file;
}

}  // namespace

TEST(DetachedStartTest, TheProgramGetsItsArgumentsAndOnlyItsOwnDescriptorAndIsNoChild) {
    const QString folder = TestEnv::root() + QStringLiteral("/work");
    QDir().mkpath(folder);
    ProgramFile program = openProgram(TestEnv::binDir() + QStringLiteral("/process_probe"));
    int error = 0;
    ASSERT_TRUE(DetachedStart::start(program, {QStringLiteral("report.txt"), QStringLiteral("0"),
                                               QStringLiteral("two words"), QStringLiteral("$(id);|&")},
                                     folder, error))
        << error;
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // A relative path lands in the working folder.
    const QString report = QString::fromUtf8(settledContent(folder + QStringLiteral("/report.txt")));
    EXPECT_TRUE(report.contains(QStringLiteral("\nargv0=") + program.path() + QLatin1Char('\n'))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\nargv3=two words\nargv4=$(id);|&\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\nstdin=/dev/null\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\nfds=") + QString::number(program.fd()) + QLatin1Char('\n')))
        << report.toStdString();
}

TEST(DetachedStartTest, TheOpenedScriptRunsWhateverTakesItsPathAfterwards) {
    const QString folder = TestEnv::root() + QStringLiteral("/scripts");
    const QString marker = folder + QStringLiteral("/ran.txt");
    const QString path = folder + QStringLiteral("/program.sh");
    ASSERT_TRUE(TestEnv::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8() + "'\n"));
    ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0700), 0);
    ProgramFile program = openProgram(path);
    ASSERT_TRUE(TestEnv::writeFile(folder + QStringLiteral("/other.sh"),
                                   "#!/bin/sh\necho swapped > '" + marker.toUtf8() + "'\n"));
    ASSERT_EQ(chmod((folder + QStringLiteral("/other.sh")).toLocal8Bit().constData(), 0700), 0);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/other.sh"), path));
    int error = 0;
    ASSERT_TRUE(DetachedStart::start(program, {QStringLiteral("checked"), QStringLiteral("a b")}, QString(), error))
        << error;
    EXPECT_EQ(settledContent(marker), QByteArray("checked\na b\n"));
}

TEST(DetachedStartTest, AStartThatCannotHappenSaysWhy) {
    ProgramFile program = openProgram(TestEnv::binDir() + QStringLiteral("/process_probe"));
    int error = 0;
    EXPECT_FALSE(DetachedStart::start(program, {}, TestEnv::root() + QStringLiteral("/missing"), error));
    EXPECT_EQ(error, ENOENT);
    const ProgramFile closed;
    EXPECT_FALSE(DetachedStart::start(closed, {}, QString(), error));
    EXPECT_EQ(error, EBADF);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // nothing left behind either
}
