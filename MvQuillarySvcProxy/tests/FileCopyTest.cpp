#include "FileCopy.h"
#include "FileCopyLockedFile.h"

#include "Logging.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

QByteArray pattern(int size, int seed = 1) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) ^ (i >> 9));
    return bytes;
}

struct CopyRun {
    bool succeeded = false;
    QList<int> errors;
    QList<qint64> progress;  // the offsets reported, one a chunk
};

class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        m_source = TestEnv::root() + "/src/package.bin";
        m_target = TestEnv::root() + "/share/sub/package.bin";
        m_partial = FileCopy::partialPathOf(m_target);
    }

    // Runs one copy on this thread; onProgress (when given) runs at each chunk's start.
    CopyRun copy(const std::function<void(FileCopy&, qint64)>& onProgress = nullptr) {
        CopyRun run;
        FileCopy copier(m_source, m_target);
        QObject::connect(&copier, &FileCopy::finished, [&run](bool ok) { run.succeeded = ok; });
        QObject::connect(&copier, &FileCopy::error, [&run](int code) { run.errors << code; });
        QObject::connect(&copier, &FileCopy::progress, [&](qint64 copied, qint64) {
            run.progress << copied;
            if (onProgress) onProgress(copier, copied);
        });
        copier.copy();
        return run;
    }

    void writePartial(const QByteArray& data, qint64 trailer) {
        ASSERT_TRUE(TestEnv::writeFile(m_partial, data + FileCopy::trailerBytes(trailer)));
    }

    QString m_source;
    QString m_target;
    QString m_partial;
};

}  // namespace

TEST(FileCopyTrailer, IsEightBytesLeastSignificantFirst) {
    EXPECT_EQ(FileCopy::trailerBytes(0x0102030405060708LL), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(FileCopy::trailerValue(QByteArray("\x00\x00\x01\x00\x00\x00\x00\x00", 8)), 65536);
    EXPECT_EQ(FileCopy::trailerValue(FileCopy::trailerBytes(100000)), 100000);
    EXPECT_EQ(FileCopy::trailerValue(QByteArray("\x01\x02", 2)), 0);
}

TEST_F(FileCopyTest, AFreshCopyReservesTotalPlusEightAndCountsEachChunk) {
    const QByteArray bytes = pattern(100000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    QList<qint64> sizes, trailers;
    const CopyRun run = copy([&](FileCopy&, qint64) {
        const QByteArray partial = TestEnv::readFile(m_partial);
        sizes << partial.size();
        trailers << FileCopy::trailerValue(partial.right(8));
    });
    EXPECT_TRUE(run.succeeded);
    EXPECT_EQ(run.progress, (QList<qint64>{0, 65536}));
    EXPECT_EQ(sizes, (QList<qint64>{100008, 100008}));
    EXPECT_EQ(trailers, (QList<qint64>{0, 65536}));
    EXPECT_TRUE(TestEnv::readFile(m_target) == bytes);
    EXPECT_FALSE(QFile::exists(m_partial));
}

TEST_F(FileCopyTest, AnEmptySourceGivesAnEmptyTarget) {
    ASSERT_TRUE(TestEnv::writeFile(m_source, QByteArray()));
    const CopyRun run = copy();
    EXPECT_TRUE(run.succeeded);
    EXPECT_TRUE(QFile::exists(m_target));
    EXPECT_EQ(QFileInfo(m_target).size(), 0);
}

TEST_F(FileCopyTest, ResumesAtTheTrailersCount) {
    const QByteArray bytes = pattern(300000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    writePartial(bytes.left(131072) + QByteArray(300000 - 131072, '\0'), 131072);
    const CopyRun run = copy();
    EXPECT_TRUE(run.succeeded);
    ASSERT_FALSE(run.progress.isEmpty());
    EXPECT_EQ(run.progress.first(), 131072);
    EXPECT_TRUE(TestEnv::readFile(m_target) == bytes);
}

TEST_F(FileCopyTest, APartialOfASmallerEarlierSourceIsEnlargedKeepingItsCount) {
    const QByteArray bytes = pattern(200000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    writePartial(bytes.left(70000) + QByteArray(10000, '\0'), 70000);  // an earlier source of 80000 bytes
    qint64 sizeAtStart = 0;
    const CopyRun run = copy([&](FileCopy&, qint64 copied) {
        if (copied == 70000) sizeAtStart = QFileInfo(m_partial).size();
    });
    EXPECT_TRUE(run.succeeded);
    EXPECT_EQ(run.progress.value(0), 70000);
    EXPECT_EQ(sizeAtStart, 200008);
    EXPECT_TRUE(TestEnv::readFile(m_target) == bytes);
}

struct RestartCase {
    const char* name;
    qint64 partialData;  // bytes before the trailer
    qint64 trailer;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class FileCopyRestart : public FileCopyTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(FileCopyRestart, AnUntrustworthyPartialStartsAfresh) {
    const QByteArray bytes = pattern(150000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    writePartial(QByteArray(GetParam().partialData, 'x'), GetParam().trailer);
    const CopyRun run = copy();
    EXPECT_TRUE(run.succeeded);
    EXPECT_EQ(run.progress.value(0), 0);
    EXPECT_TRUE(TestEnv::readFile(m_target) == bytes);  // never the old bytes, never a tail too many
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileCopyRestart,
    ::testing::Values(RestartCase{"TrailerBeyondTheSource", 150000, 150001},
                      RestartCase{"TrailerBeyondItsData", 100000, 120000},
                      RestartCase{"NegativeTrailer", 150000, -5},
                      RestartCase{"LargerEarlierSource", 400000, 100000},
                      RestartCase{"LargerEarlierSourceComplete", 400000, 400000}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

TEST_F(FileCopyTest, StopEndsAfterTheChunkAndKeepsTheTrailer) {
    const QByteArray bytes = pattern(500000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    const CopyRun run = copy([](FileCopy& copier, qint64 copied) {
        if (copied == 131072) copier.stop();
    });
    EXPECT_FALSE(run.succeeded);
    EXPECT_FALSE(QFile::exists(m_target));
    const QByteArray partial = TestEnv::readFile(m_partial);
    ASSERT_EQ(partial.size(), 500008);
    EXPECT_EQ(FileCopy::trailerValue(partial.right(8)), 196608);
    EXPECT_TRUE(partial.left(196608) == bytes.left(196608));
}

TEST_F(FileCopyTest, ASourceThatShrinksMidCopyFailsAndNeverCompletes) {
    const QByteArray bytes = pattern(400000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    const CopyRun run = copy([this](FileCopy&, qint64 copied) {
        if (copied == 65536) ASSERT_TRUE(QFile::resize(m_source, 65536));
    });
    EXPECT_FALSE(run.succeeded);
    EXPECT_FALSE(QFile::exists(m_target));
    EXPECT_EQ(FileCopy::trailerValue(TestEnv::readFile(m_partial).right(8)), 65536);
}

TEST_F(FileCopyTest, NoRoomForTheReservationFailsAndLeavesThePartialAsItWas) {
    const QByteArray bytes = pattern(300000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    writePartial(bytes.left(1000), 1000);
    const QByteArray before = TestEnv::readFile(m_partial);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 200000;  // a volume without room for the copy
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const CopyRun run = copy();
    EXPECT_FALSE(run.succeeded);
    EXPECT_TRUE(TestEnv::readFile(m_partial) == before);
    EXPECT_FALSE(QFile::exists(m_target));
}

TEST_F(FileCopyTest, ATargetThatAppearedMeanwhileIsNeverOverwritten) {
    const QByteArray bytes = pattern(100000);
    ASSERT_TRUE(TestEnv::writeFile(m_source, bytes));
    const CopyRun run = copy([this](FileCopy&, qint64) { TestEnv::writeFile(m_target, "someone else's"); });
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(TestEnv::readFile(m_target), "someone else's");
    // The partial keeps a full count, so a later run only renames.
    const QByteArray partial = TestEnv::readFile(m_partial);
    ASSERT_EQ(partial.size(), 100008);
    EXPECT_EQ(FileCopy::trailerValue(partial.right(8)), 100000);
    ASSERT_TRUE(QFile::remove(m_target));
    const CopyRun again = copy();
    EXPECT_TRUE(again.succeeded);
    EXPECT_TRUE(again.progress.isEmpty());
    EXPECT_TRUE(TestEnv::readFile(m_target) == bytes);
}

TEST_F(FileCopyTest, APartialPathThatIsALinkOrHeldByAnotherIsNotUsed) {
    ASSERT_TRUE(TestEnv::writeFile(m_source, pattern(1000)));
    const QString victim = TestEnv::root() + "/victim";
    ASSERT_TRUE(TestEnv::writeFile(victim, "keep"));
    QDir().mkpath(QFileInfo(m_partial).absolutePath());
    ASSERT_TRUE(QFile::link(victim, m_partial));
    CopyRun run = copy();
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(run.errors, QList<int>{FileCopy::PartialUnusable});
    EXPECT_EQ(TestEnv::readFile(victim), "keep");
    ASSERT_TRUE(QFile::remove(m_partial));

    ASSERT_TRUE(TestEnv::writeFile(m_partial, QByteArray()));
    const int holder = ::open(QFile::encodeName(m_partial).constData(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    run = copy();
    EXPECT_EQ(run.errors, QList<int>{FileCopy::PartialUnusable});
    ::close(holder);
    EXPECT_TRUE(copy().succeeded);
}

TEST_F(FileCopyTest, AnUnreadableSourceIsErrorOne) {
    CopyRun run = copy();
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(run.errors, QList<int>{FileCopy::SourceUnreadable});
    QDir().mkpath(m_source);  // a folder is no source either
    run = copy();
    EXPECT_EQ(run.errors, QList<int>{FileCopy::SourceUnreadable});
    EXPECT_FALSE(QFile::exists(m_partial));
}

TEST(FileCopyLockedFile, EveryOperationFailsWhenNotOpen) {
    Logging::instance().init(TestEnv::root() + "/log", DEBUG);
    FileCopy::LockedFile file(TestEnv::root() + "/f");
    char buffer[4] = {};
    qint64 count = 0;
    EXPECT_EQ(file.size(), -1);
    EXPECT_FALSE(file.seek(0));
    EXPECT_FALSE(file.read(buffer, 4, count));
    EXPECT_FALSE(file.write(buffer, 4, count));
    EXPECT_FALSE(file.flush());
    EXPECT_FALSE(file.resize(8));
    const QByteArray log = TestEnv::readFile(Logging::instance().getLoggingFilePath());
    for (const char* op : {"size", "seek", "read", "write", "flush", "resize"})
        EXPECT_TRUE(log.contains(QByteArray("FileCopy::LockedFile::") + op + ", file is not opened.")) << op;
    ASSERT_TRUE(file.open());
    EXPECT_FALSE(file.rename(TestEnv::root() + "/g"));  // only when closed
    file.close();
    EXPECT_TRUE(file.rename(TestEnv::root() + "/g"));
}
