// The UI crash handler's counters and the sender's arguments.
#include "CUiCrashHandler.h"

#include "registry/Registry.h"

#include <gtest/gtest.h>

namespace {
QString after(const QStringList& arguments, const QString& option) {
    const int at = arguments.indexOf(option);
    return at < 0 || at + 1 >= arguments.size() ? QStringLiteral("(missing)") : arguments.at(at + 1);
}
}  // namespace

TEST(UiCrashHandlerTest, ACrashAfterThreeCleanRunsReportsTheirCounts) {
    for (int run = 0; run < 3; ++run) {
        CUiCrashHandler::install(QStringLiteral("Melverin Trellium"), QStringLiteral("7.0.7.1"), QStringLiteral("de-DE"));
        CUiCrashHandler::instance()->recordCleanClose();
        CUiCrashHandler::destroyInstance();
    }
    CUiCrashHandler::install(QStringLiteral("Melverin Trellium"), QStringLiteral("7.0.7.1"), QStringLiteral("de-DE"));
    const QStringList arguments = CUiCrashHandler::instance()->buildArguments();
    EXPECT_EQ(after(arguments, "/COUNT"), QStringLiteral("1"));
    EXPECT_EQ(after(arguments, "/APPLOCALEID"), QStringLiteral("1031"));
    const QString element = after(arguments, "/APPXML");
    EXPECT_TRUE(element.contains(QLatin1String("session_start_count=\"4\""))) << element.toStdString();
    EXPECT_TRUE(element.contains(QLatin1String("session_clean_close_count=\"3\""))) << element.toStdString();
    EXPECT_EQ(arguments.first(), QStringLiteral("/APPXML"));
    EXPECT_EQ(arguments.last().left(8), QStringLiteral("https://"));
    CUiCrashHandler::destroyInstance();

    // This session never closed: the next start counts it as a crash.
    CUiCrashHandler::install(QStringLiteral("Melverin Trellium"), QStringLiteral("7.0.7.1"), QStringLiteral("de-DE"));
    EXPECT_EQ(CUiCrashHandler::instance()->crashCount(), 1u);
    EXPECT_EQ(after(CUiCrashHandler::instance()->buildArguments(), "/COUNT"), QStringLiteral("2"));
    CUiCrashHandler::instance()->recordCleanClose();
    CUiCrashHandler::destroyInstance();

    // Another version counts under its own key, from zero.
    CUiCrashHandler::install(QStringLiteral("Melverin Trellium"), QStringLiteral("7.0.8.1"), QStringLiteral("de-DE"));
    EXPECT_EQ(CUiCrashHandler::instance()->sessionStartCount(), 1u);
    EXPECT_EQ(CUiCrashHandler::instance()->crashCount(), 0u);
    EXPECT_EQ(CUiCrashHandler::instance()->counterKey(), QStringLiteral("Software\\Melverin\\Melverin Trellium\\7.0.8.1"));
    CUiCrashHandler::instance()->recordCleanClose();
    CUiCrashHandler::destroyInstance();
    quint64 wall = 0;
    EXPECT_EQ(Registry(Registry::Hive::CurrentUser)
                  .readQWord(QStringLiteral("Software\\Melverin\\Melverin Trellium\\7.0.7.1"), QStringLiteral("calUptime"), wall),
              Registry::Status::Ok);
}
