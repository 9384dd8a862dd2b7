// The page logger: its table, the lines it writes into the UI log and the
// level it reads and sets.
#include "CLogger.h"
#include "CallResult.h"
#include "FakePageProxy.h"
#include "MvSkerrowLoggerImp.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Calls the page logger by function name through invoke, with the real CLogger behind it, and then
// looks at the log file. Each test sets the environment before CLogger::initialize, and releases
// the logger object and shuts CLogger down before it checks the file. Environment and file path
// are shared by the tests, so each test sets the variables it depends on.
QString logFile() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Melverin/Melverin Trellium/MelverinTrellium.log");
}

QString readLog() {
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xff\xfe"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return QString::fromUtf8(bytes);
}

TEST(PageLoggerTest, ThePagesLinesReachTheUiLogAndTheLevelPassesThrough) {
    qputenv("SK_ENABLE_LOG", "true");
    qputenv("SK_LOG_LEVEL", "Info");
    QDir().mkpath(QFileInfo(logFile()).absolutePath());
    CLogger::initialize();
    FakePageProxy proxy;
    auto* logger = MvSkerrowLoggerImp::create(&proxy, nullptr);
    using Melverin::BrowserComponents::CallResult;
    auto call = [&](const char* name, const char* params) { return logger->invoke(&proxy, name, params); };
    EXPECT_EQ(std::string(call("get_isLoggingEnabled", nullptr).result()), "true\n");
    const CallResult info = call("logInfo", "{\"msg\":\"page line \\u00e9\"}");
    EXPECT_EQ(info.status(), Melverin::BrowserComponents::Success);
    // Log functions return nothing, so success comes with a null result, unlike the get_
    // functions, which answer a text.
    EXPECT_EQ(info.result(), nullptr);
    // A line that the level holds back is still a successful call.
    EXPECT_EQ(call("logDebug", "{\"msg\":\"hidden debug line\"}").status(), Melverin::BrowserComponents::Success);
    // Without parameters there is no msg, and the call succeeds all the same.
    EXPECT_EQ(call("logError", nullptr).status(), Melverin::BrowserComponents::Success);
    // Info from the environment reads back as 8. Once 16 is set, debug lines pass too, as the
    // shown debug line proves.
    EXPECT_EQ(std::string(call("get_logLevel", nullptr).result()), "8\n");
    EXPECT_EQ(call("set_logLevel", "{\"value\":16}").status(), Melverin::BrowserComponents::Success);
    EXPECT_EQ(std::string(call("get_logLevel", nullptr).result()), "16\n");
    call("logDebug", "{\"msg\":\"shown debug line\"}");
    // No value: level 0 silences the logger.
    call("set_logLevel", nullptr);
    EXPECT_EQ(std::string(call("get_logLevel", nullptr).result()), "0\n");
    EXPECT_EQ(std::string(call("LogInfo", "{}").result()), "Target function does not exist.");
    // The level is 0 by now, yet a msg of the wrong kind still fails: arguments are checked even
    // when nothing would be written.
    EXPECT_EQ(call("logInfo", "{\"msg\":7}").status(), Melverin::BrowserComponents::Failure);
    logger->release();
    CLogger::uninitialize();
    const QString text = readLog();
    EXPECT_TRUE(text.contains(QStringLiteral("page line \u00e9"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("shown debug line"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("hidden debug line"))) << text.toStdString();
}

TEST(PageLoggerTest, WithLoggingOffEveryCallSucceedsAndWritesNothing) {
    qputenv("SK_ENABLE_LOG", "false");
    CLogger::initialize();
    FakePageProxy proxy;
    auto* logger = MvSkerrowLoggerImp::create(&proxy, nullptr);
    EXPECT_EQ(std::string(logger->invoke(&proxy, "get_isLoggingEnabled", nullptr).result()), "false\n");
    EXPECT_EQ(logger->invoke(&proxy, "logFatal", "{\"msg\":\"x\"}").status(), Melverin::BrowserComponents::Success);
    // Setting a level succeeds but does not stick while logging is off; the next call still reads
    // 0.
    EXPECT_EQ(logger->invoke(&proxy, "set_logLevel", "{\"value\":32}").status(), Melverin::BrowserComponents::Success);
    EXPECT_EQ(std::string(logger->invoke(&proxy, "get_logLevel", nullptr).result()), "0\n");
    logger->release();
    CLogger::uninitialize();
    // Counts on a data folder where no earlier test has left a log file, as this test does not
    // remove one.
    EXPECT_FALSE(QFile::exists(logFile()));
}

}  // namespace

// A page writes one line a call, whatever its text holds, and no more than
// about 8 KiB of it.
TEST(PageLoggerTest, APagesTextIsOneBoundedLine) {
    qputenv("SK_ENABLE_LOG", "true");
    qputenv("SK_LOG_LEVEL", "Info");
    QDir().mkpath(QFileInfo(logFile()).absolutePath());
    // The test counts lines, so entries left from an earlier run must go first.
    QFile::remove(logFile());
    CLogger::initialize();
    FakePageProxy proxy;
    auto* logger = MvSkerrowLoggerImp::create(&proxy, nullptr);
    // The JSON escapes decode to a real line break, a carriage return and the character 07. The
    // log must show them as visible \n, \r and \x07, which keeps the text on one line.
    logger->invoke(&proxy, "logInfo",
                   "{\"msg\":\"first\\n2026-01-01T00:00:00.000Z [1] [forged FATAL] planted\\r\\u0007end\"}");
    const std::string longText = "{\"msg\":\"" + std::string(100000, 'a') + "\"}";
    logger->invoke(&proxy, "logInfo", longText.c_str());
    logger->release();
    CLogger::uninitialize();
    const QString text = readLog();
    // Empty parts are skipped because the newline after the last entry would otherwise count as a
    // third line.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("first\\n2026-01-01T00:00:00.000Z [1] [forged FATAL] planted\\r\\x07end")))
        << lines[0].toStdString();
    // The 100000 letters are cut to about 8192, and 200 more leave room for what the logger puts
    // around them. The three dots checked next mark the cut.
    EXPECT_LT(lines[1].size(), 8192 + 200);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("aaa..."))) << lines[1].left(200).toStdString();
}
