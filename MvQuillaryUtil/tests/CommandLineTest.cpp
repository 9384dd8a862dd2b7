/*
 * Holds the parser behind CommandLine to a table of argument lists and the map each must give,
 * then checks that the shared instance finds names in whatever case, falls back to a given default
 * and drops old parameters when a new list is set.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    QStringList arguments;
    QVariantMap expected;
};

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, GivesTheExpectedMap) {
    EXPECT_EQ(CommandLine::toMap(GetParam().arguments), GetParam().expected);
}

// A leading dash makes a switch, even in "-5": after "-pid" it opens the key "5", and both keep
// the value 1. One dash is dropped, so "--log" becomes "-log". Plain values overwrite each other
// under the current key, which leaves "b" for "-name a b".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    ::testing::Values(
        ParseCase{"ServiceSwitches",
                  {"C:/p/svc.exe", "-deployment", "D:/img", "-log", "E:/logs"},
                  {{"applicationpath", "C:/p/svc.exe"}, {"deployment", "D:/img"}, {"log", "E:/logs"}}},
        ParseCase{"BareSwitchIsOneAndLowerCased", {"prog", "-Debug"}, {{"applicationpath", "prog"}, {"debug", 1}}},
        ParseCase{"LastPlainValueWins", {"prog", "-name", "a", "b"}, {{"applicationpath", "prog"}, {"name", "b"}}},
        ParseCase{"LoneDashTakesNextAsKeyWithoutEntry", {"prog", "-", "Key"}, {{"applicationpath", "prog"}}},
        ParseCase{"LoneDashKeyGetsValue", {"prog", "-", "Key", "v"}, {{"applicationpath", "prog"}, {"key", "v"}}},
        ParseCase{"LoneDashLastEndsParsing", {"prog", "-"}, {{"applicationpath", "prog"}}},
        ParseCase{"OnlyFirstDashDropped", {"prog", "--log", "x"}, {{"applicationpath", "prog"}, {"-log", "x"}}},
        ParseCase{"DashValueIsASwitch", {"prog", "-pid", "-5"}, {{"applicationpath", "prog"}, {"pid", 1}, {"5", 1}}},
        ParseCase{"Empty", {}, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, SingletonLooksUpCaseInsensitivelyWithDefaults) {
    CommandLine* commandLine = CommandLine::instance();
    // The instance is shared by the process, so this holds only while nothing has set "deployment"
    // before.
    EXPECT_EQ(commandLine->parameter("deployment", "none").toString(), "none");
    commandLine->setCommandline({"prog", "-Debug", "-Log", "/Var/Log"});
    EXPECT_EQ(commandLine->parameter("DEBUG", 0).toInt(), 1);
    EXPECT_EQ(commandLine->parameter("log").toString(), "/Var/Log");
    // The program path counts as well: applicationpath, debug and log.
    EXPECT_EQ(commandLine->getParameters().size(), 3);
    commandLine->setCommandline({});
    EXPECT_FALSE(commandLine->parameter("debug").isValid());
}

}  // namespace
