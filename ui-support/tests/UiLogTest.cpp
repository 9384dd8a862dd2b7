// The UI log on real files: switched by SK_ENABLE_LOG, lines in the log
// pattern, levels and their names, rolling at the size and with the number
// of backups of the log, from several threads at once.
#include "CLogger.h"
#include "LogSink.h"
#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <log4cplus/logger.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

QString logFolder() { return KnownFolders::localAppData() + "/Melverin/Melverin Trellium"; }
// CLogger is never handed this path, so it must equal the file CLogger picks for itself. It also
// serves as the logger name in the log4cplus calls and in the line pattern below.
QString logPath() { return logFolder() + "/MelverinTrellium.log"; }

// The newline that ends the last line leaves an empty final element, which is dropped. Empty text
// gives an empty list, while blank lines in the middle still count.
QStringList linesOf(const QString& path) {
    QString text = QString::fromUtf8(TestEnv::readFile(path));
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Captures the time without its Z, the level name and the message. The path is escaped because its
// dots would otherwise match any character.
QRegularExpression linePattern(const QString& path) {
    return QRegularExpression("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3})Z \\[[^\\]]+\\] \\[" +
                              QRegularExpression::escape(path) + " ([A-Z]+)\\] (.*)$");
}

// Call this before the first CLogger::instance(), as a running instance does not start logging
// when the variable changes. A null level removes SK_LOG_LEVEL, so no value from an earlier case
// remains.
void enable(const char* level) {
    setenv("SK_ENABLE_LOG", "true", 1);
    if (level) setenv("SK_LOG_LEVEL", level, 1);
    else unsetenv("SK_LOG_LEVEL");
    QDir().mkpath(logFolder());
}

}  // namespace

TEST(UiLog, OffWithoutTheVariable) {
    unsetenv("SK_ENABLE_LOG");
    QDir().mkpath(logFolder());
    CLogger* log = CLogger::instance();
    EXPECT_FALSE(log->isLoggingEnabled());
    log->logError("nobody hears this");
    // With logging off the request is ignored, and the level stays 0.
    log->setLogLevel(32);
    EXPECT_EQ(log->logLevel(), 0);
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    // Switching the variable on later reports it, but starts nothing.
    setenv("SK_ENABLE_LOG", "TRUE", 1);
    EXPECT_TRUE(log->isLoggingEnabled());
    log->logError("still nothing");
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    CLogger::uninitialize();
}

TEST(UiLog, OnlyTrueInAnyCaseSwitchesItOn) {
    QDir().mkpath(logFolder());
    for (const char* value : {"1", "yes", "on"}) {
        setenv("SK_ENABLE_LOG", value, 1);
        CLogger::instance()->logError("x");
        EXPECT_EQ(CLogger::instance()->logLevel(), 0) << value;
        // Dropping the instance makes the next instance() read the environment again; without
        // this, later values would go untested.
        CLogger::uninitialize();
    }
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    setenv("SK_ENABLE_LOG", "TrUe", 1);
    CLogger::instance()->logError("now");
    EXPECT_EQ(CLogger::instance()->logLevel(), 16);
    CLogger::uninitialize();
    // One line proves that the three rejected values wrote nothing.
    EXPECT_EQ(linesOf(logPath()).size(), 1);
}

TEST(UiLog, LinesFollowThePatternInUtc) {
    enable("trace");
    CLogger* log = CLogger::instance();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    log->logFatal("fatal line");
    log->logError("error line");
    log->logWarn("warn line");
    log->logInfo("info line");
    log->logDebug("debug line");
    log->logTrace("trace line \xC3\xA9");
    // These three levels have no call in CLogger here, so they go straight to the log4cplus logger
    // named after the path. Their numbers lie above FATAL (50000), so the trace threshold lets
    // them through.
    log4cplus::Logger::getInstance(logPath().toStdString()).log(70000, "dev line");
    log4cplus::Logger::getInstance(logPath().toStdString()).log(90000, "test line");
    log4cplus::Logger::getInstance(logPath().toStdString()).log(80000, "perf line");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    CLogger::uninitialize();

    const QStringList lines = linesOf(logPath());
    const QStringList levels = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "DEBUGDEV", "TEST", "PERF"};
    const QStringList texts = {"fatal line", "error line", "warn line", "info line", "debug line",
                               QString::fromUtf8("trace line \xC3\xA9"), "dev line", "test line", "perf line"};
    // Stops here on a mismatch, because the loop indexes both expected lists by line number.
    ASSERT_EQ(lines.size(), levels.size()) << qPrintable(lines.join('\n'));
    const QRegularExpression pattern = linePattern(logPath());
    for (int i = 0; i < lines.size(); ++i) {
        const auto match = pattern.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(lines[i]);
        EXPECT_EQ(match.captured(2), levels[i]);
        EXPECT_EQ(match.captured(3), texts[i]);
        QDateTime at = QDateTime::fromString(match.captured(1), "yyyy-MM-ddTHH:mm:ss.zzz");
        // The parsed text has no zone and counts as local time. Setting UTC keeps the clock
        // reading and changes only its meaning; otherwise 12:00 on a machine at UTC+2 would
        // compare as 10:00 UTC.
        at.setTimeZone(QTimeZone::utc());
        EXPECT_TRUE(at >= before && at <= after) << qPrintable(match.captured(1));
    }
}

TEST(UiLog, LevelFromTheEnvironment) {
    struct Case {
        const char* text;
        int level;
    };
    // Names match in any case, but only whole: "Warning" is not "Warn" and gets 16, the same as an
    // unset variable.
    const Case cases[] = {{"verbose", 32}, {"Trace", 32}, {"DEBUG", 16}, {"info", 8}, {"Warn", 4},
                          {"Warning", 16}, {"error", 2},  {"Fatal", 1},  {nullptr, 16}};
    for (const Case& c : cases) {
        enable(c.text);
        EXPECT_EQ(CLogger::instance()->logLevel(), c.level) << (c.text ? c.text : "(unset)");
        CLogger::uninitialize();
    }
}

TEST(UiLog, SetLevelMapsThroughTheTable) {
    enable("debug");
    CLogger* log = CLogger::instance();
    // Each pair is the level requested and the level read back. 5 is not a level of its own and
    // comes back as 8.
    const int cases[][2] = {{8, 8}, {5, 8}, {1, 1}, {2, 2}, {4, 4}, {16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}, {0, 0}};
    for (const auto& c : cases) {
        log->setLogLevel(c[0]);
        EXPECT_EQ(log->logLevel(), c[1]) << c[0];
    }
    // Level 0 silences even fatal. At 4, info (8) is still dropped and warn (4) passes, so one
    // line remains.
    log->setLogLevel(0);
    log->logFatal("silenced");
    log->setLogLevel(4);
    log->logInfo("below the level");
    log->logWarn("kept");
    CLogger::uninitialize();
    const QStringList lines = linesOf(logPath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("WARN] kept"));
}

// Four threads write about 5.5 MiB: the file rolls once at 5 MiB, and every
// line arrives whole in the current file or its first backup.
TEST(UiLog, RollsAtFiveMebibytesUnderConcurrentWriters) {
    enable("info");
    // Creates the instance before the threads start, so they don't compete to create it.
    CLogger::instance();
    // The 36000 lines roll 5 MiB exactly once only while a line averages between roughly 146 and
    // 291 bytes. Keep that range when changing this count or the payload.
    const int perThread = 9000;
    const std::string payload(128, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                CLogger::instance()->logInfo(("t" + std::to_string(t) + " n" + std::to_string(i) + " " + payload).c_str());
        });
    }
    // All writers must finish before the instance they use is torn down.
    for (auto& thread : threads) thread.join();
    CLogger::uninitialize();

    EXPECT_TRUE(QFileInfo::exists(logPath() + ".1"));
    EXPECT_FALSE(QFileInfo::exists(logPath() + ".2"));
    // A file rolls only after a line has reached the limit, so the backup is never smaller than
    // the limit and exceeds it by little more than one line.
    EXPECT_LE(QFileInfo(logPath() + ".1").size(), LogSink::DefaultMaxFileSize + 1024);
    EXPECT_GE(QFileInfo(logPath() + ".1").size(), LogSink::DefaultMaxFileSize);
    const QRegularExpression pattern = linePattern(logPath());
    int count = 0;
    for (const QString& file : {logPath() + ".1", logPath()}) {
        for (const QString& line : linesOf(file)) {
            ASSERT_TRUE(pattern.match(line).hasMatch()) << qPrintable(line.left(200));
            ++count;
        }
    }
    EXPECT_EQ(count, 4 * perThread);
}

// However much is written, no more than the number of backups remain; the
// size is the smallest the appender takes, so the test writes little.
TEST(UiLog, KeepsAtMostTwentyBackups) {
    QDir().mkpath(logFolder());
    const long size = 200 * 1024;
    {
        // The sink lives in its own scope, so it is destroyed before the files are checked.
        LogSink sink(logPath().toStdWString(), 8, size, LogSink::DefaultMaxBackupIndex);
        const std::wstring line(1000, L'x');
        // 205 lines of 1000 characters make 205000 bytes, just over the 204800 limit, so even
        // without the line prefix 26 such batches cause more than 20 rolls.
        for (int i = 0; i < 26 * 205; ++i) sink.logInfo(line);
    }
    for (int i = 1; i <= 20; ++i) EXPECT_TRUE(QFileInfo::exists(logPath() + "." + QString::number(i))) << i;
    EXPECT_FALSE(QFileInfo::exists(logPath() + ".21"));
}
