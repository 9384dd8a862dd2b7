/*
 * Feeds option texts to UpdaterCommandLine::parse and compares the deployment switch and the
 * folder it finds. The join test covers the step before: it turns argv into the single text that
 * parse takes, then reads the folder back from it.
 */
#include "UpdaterCommandLine.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    bool deployment;
    const char* folder;
};

// Names the case in test lists (ctest names come from it).
void PrintTo(const Case& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class UpdaterCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(UpdaterCommandLineTest, ParsesAsTheServiceAndDeploymentWriteIt) {
    UpdaterCommandLine commandLine;
    commandLine.parse(GetParam().text);
    EXPECT_EQ(commandLine.deployment(), GetParam().deployment) << GetParam().text;
    EXPECT_EQ(commandLine.installFolder(), GetParam().folder) << GetParam().text;
}

// An option starts at a hyphen that follows a blank outside quotes, so "-deployment -other x" has
// an empty folder while "D:\a -b" in quotes stays whole. Names are case-sensitive, text before the
// first option is skipped, and blanks around the folder are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterCommandLineTest,
    ::testing::Values(Case{"", false, ""}, Case{"-deployment C:\\Deploy\\Image -debug", true, "C:\\Deploy\\Image"},
                      Case{"-debug -deployment", true, ""}, Case{"-deployment   D:\\Image  ", true, "D:\\Image"},
                      Case{"-Deployment D:\\Image", false, ""}, Case{"junk -deployment D:\\Image", true, "D:\\Image"},
                      Case{"-deployment \"D:\\My Image\"", true, "\"D:\\My Image\""},
                      Case{"-deployment \"D:\\a -b\" -debug", true, "\"D:\\a -b\""},
                      // A hyphen inside a folder name is part of it.
                      Case{"-deployment /srv/my-image", true, "/srv/my-image"},
                      // An unmatched quote ends the cutting: the rest is one option.
                      Case{"-deployment \"D:\\x -debug", true, "\"D:\\x -debug"},
                      Case{"-other D:\\Image", false, ""}, Case{"-deployment -other x", true, ""}));

TEST(UpdaterCommandLineJoinTest, ArgumentsWithBlanksStayOneOption) {
    // Writable arrays, because argv holds char* and string literals are const.
    char program[] = "MvQuillaryUpdater";
    char deployment[] = "-deployment";
    char folder[] = "/srv/deploy/my image";
    char debug[] = "-debug";
    char* argv[] = {program, deployment, folder, debug};
    const std::string text = UpdaterCommandLine::join(4, argv);
    // The program name is left out, and only the argument with a blank gets quotes; without them,
    // parse could not tell where such a folder ends.
    EXPECT_EQ(text, "-deployment \"/srv/deploy/my image\" -debug");
    UpdaterCommandLine commandLine;
    commandLine.parse(text);
    // The quotes survive parsing; InstallerRunner::arguments takes them off later.
    EXPECT_EQ(commandLine.installFolder(), "\"/srv/deploy/my image\"");
}

}  // namespace
