// The descriptor copy: exact copies larger than its buffer through each way
// it copies (in the kernel, through the buffer for a destination the kernel
// does not copy to, into a pipe), from a position or an offset, the bound,
// and failures of either side reported as failures, never as a copy.
#include "files/DescriptorCopy.h"

#include "TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Status = DescriptorCopy::Status;

QString folder()
{
    const QString path = TestEnv::root() + QStringLiteral("/filecopy");
    QDir().mkpath(path);
    return path;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A file holding bytes, opened for reading.
int sourceOf(const QString& name, const QByteArray& bytes)
{
    const QString path = folder() + QLatin1Char('/') + name;
    if (!TestEnv::writeFile(path, bytes)) return -1;
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

int newFile(const QString& name, int flags)
{
    const QString path = folder() + QLatin1Char('/') + name;
    QFile::remove(path);
    return ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

QByteArray contentOf(const QString& name)
{
    return TestEnv::readFile(folder() + QLatin1Char('/') + name);
}

// Everything a pipe's reading end gets until the writing end closes.
QByteArray drain(int fd)
{
    QByteArray all;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return all;
        all.append(chunk, n);
    }
}

}  // namespace

TEST(DescriptorCopyTest, CopiesLargerThanItsBufferExactlyEachWay)
{
    const QByteArray bytes = randomBytes(qsizetype(3 * DescriptorCopy::bufferBytes + 12345));
    struct Case {
        const char* what;
        int flags;  // of the destination file
        bool fromOffset;
    } cases[] = {
        {"a new file, from the position", O_WRONLY, false},
        {"a new file, from an offset", O_WRONLY, true},
        // The kernel does not copy into a file opened to append.
        {"a file opened to append, from the position", O_WRONLY | O_APPEND, false},
        {"a file opened to append, from an offset", O_WRONLY | O_APPEND, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int in = sourceOf(QStringLiteral("large.bin"), bytes);
        const int out = newFile(QStringLiteral("large.copy"), c.flags);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        const DescriptorCopy::Result r = c.fromOffset ? DescriptorCopy::copyFrom(in, 0, out) : DescriptorCopy::copy(in, out);
        ::close(in);
        ASSERT_EQ(::close(out), 0);
        EXPECT_EQ(r.status, Status::Copied);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.bytes, std::uint64_t(bytes.size()));
        EXPECT_TRUE(contentOf(QStringLiteral("large.copy")) == bytes);
    }
}

TEST(DescriptorCopyTest, CopiesIntoAPipe)
{
    const QByteArray bytes = randomBytes(qsizetype(2 * DescriptorCopy::bufferBytes + 7));
    const int in = sourceOf(QStringLiteral("piped.bin"), bytes);
    ASSERT_GE(in, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    QByteArray received;
    std::thread reader([&] { received = drain(pipeFds[0]); });
    const DescriptorCopy::Result r = DescriptorCopy::copy(in, pipeFds[1]);
    ::close(pipeFds[1]);
    reader.join();
    ::close(pipeFds[0]);
    ::close(in);
    EXPECT_EQ(r.status, Status::Copied);
    EXPECT_EQ(r.bytes, std::uint64_t(bytes.size()));
    EXPECT_TRUE(received == bytes);
}

TEST(DescriptorCopyTest, AnEmptyFileIsAnEmptyCopy)
{
    const int in = sourceOf(QStringLiteral("empty.bin"), QByteArray());
    const int out = newFile(QStringLiteral("empty.copy"), O_WRONLY);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    const DescriptorCopy::Result r = DescriptorCopy::copy(in, out);
    ::close(in);
    ::close(out);
    EXPECT_EQ(r.status, Status::Copied);
    EXPECT_EQ(r.bytes, 0u);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder() + QStringLiteral("/empty.copy")).constData(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

TEST(DescriptorCopyTest, CopyGoesOnFromThePositionAndCopyFromLeavesItAlone)
{
    const QByteArray bytes = randomBytes(100000);
    const int in = sourceOf(QStringLiteral("placed.bin"), bytes);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::lseek(in, 40000, SEEK_SET), 40000);

    const int whole = newFile(QStringLiteral("whole.copy"), O_WRONLY);
    ASSERT_GE(whole, 0);
    EXPECT_TRUE(DescriptorCopy::copyFrom(in, 0, whole).ok());
    ::close(whole);
    EXPECT_TRUE(contentOf(QStringLiteral("whole.copy")) == bytes);
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 40000);

    const int rest = newFile(QStringLiteral("rest.copy"), O_WRONLY);
    ASSERT_GE(rest, 0);
    const DescriptorCopy::Result r = DescriptorCopy::copy(in, rest);
    ::close(rest);
    EXPECT_EQ(r.bytes, 60000u);
    EXPECT_TRUE(contentOf(QStringLiteral("rest.copy")) == bytes.mid(40000));
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 100000);
    ::close(in);
}

TEST(DescriptorCopyTest, ASourceOverTheBoundIsTooLarge)
{
    const QByteArray bytes = randomBytes(5000);
    struct Case {
        std::uint64_t maxBytes;
        Status status;
    } cases[] = {{5000, Status::Copied}, {4999, Status::TooLarge}, {0, Status::TooLarge}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        for (const int flags : {O_WRONLY, O_WRONLY | O_APPEND}) {
            const int in = sourceOf(QStringLiteral("bounded.bin"), bytes);
            const int out = newFile(QStringLiteral("bounded.copy"), flags);
            ASSERT_GE(in, 0);
            ASSERT_GE(out, 0);
            const DescriptorCopy::Result r = DescriptorCopy::copy(in, out, c.maxBytes);
            ::close(in);
            ::close(out);
            EXPECT_EQ(r.status, c.status);
            if (c.status == Status::TooLarge) {
                EXPECT_EQ(r.error, EFBIG);
                EXPECT_GT(r.bytes, c.maxBytes);
            }
        }
    }
}

TEST(DescriptorCopyTest, FailuresOfEitherSideAreReportedAsFailures)
{
    const QByteArray bytes = randomBytes(200000);
    const QString path = folder() + QStringLiteral("/failing.bin");
    ASSERT_TRUE(TestEnv::writeFile(path, bytes));
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[1]);
    struct Case {
        const char* what;
        int from;
        bool fromOffset;
        int to;
        Status status;
        int error;
    } cases[] = {
        {"a full device as the destination", ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC), false,
         ::open("/dev/full", O_WRONLY | O_CLOEXEC), Status::WriteFailed, ENOSPC},
        {"a destination opened only to read", ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC), false,
         ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC), Status::WriteFailed, EBADF},
        {"a folder as the source", ::open(QFile::encodeName(folder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), false,
         newFile(QStringLiteral("failing.copy1"), O_WRONLY), Status::ReadFailed, EISDIR},
        {"a source opened only to write", ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC), false,
         newFile(QStringLiteral("failing.copy2"), O_WRONLY), Status::ReadFailed, EBADF},
        {"an offset in a pipe", pipeFds[0], true, newFile(QStringLiteral("failing.copy3"), O_WRONLY), Status::ReadFailed,
         ESPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.from, 0);
        ASSERT_GE(c.to, 0);
        const DescriptorCopy::Result r = c.fromOffset ? DescriptorCopy::copyFrom(c.from, 0, c.to) : DescriptorCopy::copy(c.from, c.to);
        ::close(c.from);
        ::close(c.to);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
    }
}

// A destination that takes part of a write and then no more (the file size
// limit of the process, set in a child so nothing else here is bound by it):
// what it took is counted, and the copy is a failure.
TEST(DescriptorCopyTest, ADestinationThatStopsPartWayIsAFailure)
{
    const QByteArray bytes = randomBytes(qsizetype(DescriptorCopy::bufferBytes + 5000));
    constexpr rlim_t limit = 300001;
    for (const int flags : {O_WRONLY, O_WRONLY | O_APPEND}) {
        SCOPED_TRACE(flags);
        const int in = sourceOf(QStringLiteral("limited.bin"), bytes);
        const int out = newFile(QStringLiteral("limited.copy"), flags);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit bound{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(10);
            const DescriptorCopy::Result r = DescriptorCopy::copy(in, out);
            ::_exit(r.status == Status::WriteFailed && r.error == EFBIG && r.bytes == limit ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(in);
        ::close(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(contentOf(QStringLiteral("limited.copy")) == bytes.left(qsizetype(limit)));
    }
}
