/*
 * Checks the decision to update and the call that follows from it: whether the server's version
 * counts as higher than the installed one, and which arguments the installer gets in each mode.
 * The argument list and the text written to the log are built separately, so both forms are
 * compared for the same inputs.
 */
#include "InstallerRunner.h"
#include "UpdaterUtil.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* server;
    const char* installed;
    bool higher;
};

// Names the case in test lists (ctest names come from it).
void PrintTo(const Case& c, std::ostream* os) { *os << c.server << " vs " << c.installed; }

class UpdaterVersionTest : public ::testing::TestWithParam<Case> {};

TEST_P(UpdaterVersionTest, ComparesFourFieldsAsNumbers) {
    EXPECT_EQ(UpdaterUtil::isServerVersionHigher(GetParam().server, GetParam().installed), GetParam().higher)
        << GetParam().server << " vs " << GetParam().installed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterVersionTest,
    ::testing::Values(Case{"4.1.0.13", "4.1.0.12", true}, Case{"4.1.0.12", "4.1.0.12", false},
                      Case{"4.2.0", "4.1.0.12", false}, Case{"5.0.0.0", "4.9.99.999", true},
                      Case{"4.1.0.x", "4.1.0.0", false}, Case{"", "4.1.0.0", false},
                      Case{"4.1.0.13.", "4.1.0.12", true},  // a trailing dot adds no field
                      Case{"4..0.13", "4.1.0.12", false}, Case{"4.1.0.13.1", "4.1.0.12", false},
                      Case{"7.0.7.233", "7.0.7.232", true}, Case{"7.0.7.99", "7.0.7.232", false},
                      Case{"99999999999999999999.0.0.0", "1.0.0.0", true}));

TEST(InstallerCommandLineTest, ArgumentsAreSeparateItemsAndTheLogShowsTheCommandLine) {
    using Mode = InstallerRunner::Mode;
    EXPECT_EQ(InstallerRunner::arguments(Mode::Normal, ""),
              (std::vector<std::string>{"--mode", "unattended", "--launchClient", "0"}));
    // The folder is used in deployment mode only, and as its own item it needs no quoting, even
    // with blanks or a semicolon in it.
    EXPECT_EQ(InstallerRunner::arguments(Mode::Deployment, "D:\\Image"),
              (std::vector<std::string>{"--mode", "unattended", "--extractFiles", "1", "--installdir", "D:\\Image"}));
    // The folder's quotes belong to the command-line form, not to the folder.
    EXPECT_EQ(InstallerRunner::arguments(Mode::Deployment, "\"/srv/a b; rm -rf x\"").back(), "/srv/a b; rm -rf x");
    // The log form puts quotes around the program and the option value and, in normal mode, ends
    // with a blank. The deployment folder appears just as it was given.
    EXPECT_EQ(InstallerRunner::commandLineText("/w/i", Mode::Normal, ""),
              "\"/w/i\" --mode unattended --launchClient \"0\" ");
    EXPECT_EQ(InstallerRunner::commandLineText("/w/i", Mode::Deployment, "D:\\Image"),
              "\"/w/i\" --mode unattended --extractFiles \"1\" --installdir D:\\Image");
}

}  // namespace
