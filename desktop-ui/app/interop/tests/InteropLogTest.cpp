// The lines the page-callable objects write to the UI log: each at its
// level, the page functions' own lines as they always were.
#include "CLogger.h"
#include "FakePageProxy.h"
#include "InteropLog.h"
#include "MvSkerrowInteropImp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Writes lines through the real CLogger and reads the log file back to see which of them arrived.
// startLog sets the environment, makes the folder and initializes the logger; the lines follow,
// and CLogger::uninitialize runs before readLog opens the file. The path is built on
// XDG_DATA_HOME, read anew on each call.
QString logFile() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Melverin/Melverin Trellium/MelverinTrellium.log");
}

QString readLog() {
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    // A file that starts with FF FE is taken as UTF-16: the two mark bytes are skipped and the
    // rest halved, so 10 bytes give 4 units. Otherwise it is read as UTF-8.
    if (bytes.startsWith("\xff\xfe"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return QString::fromUtf8(bytes);
}

void startLog(const char* level) {
    qputenv("SK_ENABLE_LOG", "true");
    qputenv("SK_LOG_LEVEL", level);
    QDir().mkpath(QFileInfo(logFile()).absolutePath());
    CLogger::initialize();
}

TEST(InteropLogTest, EachLineLandsAtItsLevel) {
    startLog("Info");
    InteropLog::debug("hidden debug line");
    InteropLog::warn("shown warning line");
    InteropLog::error("shown error line");
    CLogger::uninitialize();
    const QString text = readLog();
    EXPECT_TRUE(text.contains(QStringLiteral("shown warning line"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("shown error line"))) << text.toStdString();
    // An unreadable file gives an empty text, which would pass this check too; the two checks
    // above rule that out.
    EXPECT_FALSE(text.contains(QStringLiteral("hidden debug line"))) << text.toStdString();
}

TEST(InteropLogTest, ThePageFunctionsWriteTheirNamesAtDebugLevel) {
    startLog("Debug");
    FakePageProxy proxy;
    auto* object = static_cast<MvSkerrowInteropImp*>(MvSkerrowInteropImp::create(&proxy, nullptr));
    for (const char* name : {"getWorkingDirectory", "isLoggedIn", "getSystemLCID"})
        object->invoke(&proxy, name, nullptr);
    object->release();
    CLogger::uninitialize();
    const QString text = readLog();
    for (const char* line : {"MvSkerrowInteropImp::getWorkingDirectory", "MvSkerrowInteropImp::isLoggedIn",
                             "MvSkerrowInteropImp::getSystemLCID"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
}

}  // namespace
