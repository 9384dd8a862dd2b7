/*
 * Checks the version comparison, the signature check of a missing file and the reading of a file's
 * version. The comparison runs from a table; the other two use paths below TestEnv::root(), and
 * the signature test also reads back the log file to see what was written.
 */
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "TestEnv.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct VersionCase {
    const char* name;
    const char* version;
    const char* other;
    // True just when version is strictly above other; equal versions and versions that can't be
    // compared both give false.
    bool higher;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class MvQuillaryUtilIsVersionHigher : public ::testing::TestWithParam<VersionCase> {};

TEST_P(MvQuillaryUtilIsVersionHigher, ComparesFourNumericParts) {
    EXPECT_EQ(MvQuillaryUtil::IsVersionHigher(GetParam().version, GetParam().other), GetParam().higher);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MvQuillaryUtilIsVersionHigher,
    ::testing::Values(VersionCase{"RevisionHigher", "7.0.7.233", "7.0.7.232", true},
                      VersionCase{"RevisionLower", "7.0.7.232", "7.0.7.233", false},
                      VersionCase{"Equal", "7.0.7.232", "7.0.7.232", false},
                      VersionCase{"TwoPartsNeverCompare", "7.1", "7.0", false},
                      VersionCase{"OneSideThreeParts", "8.0.0", "7.0.0.0", false},
                      VersionCase{"FiveParts", "7.0.0.0.1", "7.0.0.0", false},
                      VersionCase{"NumericNotTextual", "10.0.0.0", "9.9.9.9", true},
                      VersionCase{"MajorDecidesFirst", "2.0.0.0", "1.9.9.9", true},
                      VersionCase{"MajorLowerWinsOverMinor", "1.9.0.0", "2.0.0.0", false},
                      VersionCase{"NonNumericCountsAsZero", "1.x.0.0", "1.0.0.0", false},
                      VersionCase{"NonNumericAgainstOne", "1.1.0.0", "1.x.0.0", true},
                      VersionCase{"EmptyPartCountsAsZero", "1..0.1", "1.0.0.0", true},
                      VersionCase{"LeadingZerosEqual", "07.0.0.0", "7.0.0.0", false},
                      VersionCase{"BothEmpty", "", "", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(MvQuillaryUtilCheckSignature, MissingFileReturnsFileNotFoundWithoutLogging) {
    const QString logFolder = TestEnv::root() + "/log";
    Logging::instance().init(logFolder, TRACE);
    // Proves that logging works and reaches the file read below. Without this line an empty log
    // would also pass the check that checkSignature wrote nothing.
    QYLOG(INFO, QStringLiteral("MvQuillaryUtilTest: marker"));
    EXPECT_EQ(MvQuillaryUtil::checkSignature(TestEnv::root() + "/no/such/program"), 2u);
    // An empty path gives the same result as a missing file.
    EXPECT_EQ(MvQuillaryUtil::checkSignature(QString()), 2u);
    const QByteArray log = TestEnv::readFile(Logging::instance().getLoggingFilePath());
    EXPECT_TRUE(log.contains("marker"));
    EXPECT_FALSE(log.contains("checkSignature"));
}

// A file without version data and a missing file give the same empty text, so a caller can't tell
// them apart by the result.
TEST(MvQuillaryUtilFileVersion, FileWithoutVersionGivesEmptyText) {
    const QString path = TestEnv::root() + "/plain.txt";
    ASSERT_TRUE(TestEnv::writeFile(path, "no version here"));
    EXPECT_TRUE(MvQuillaryUtil::GetFileVersion(path).isEmpty());
    EXPECT_TRUE(MvQuillaryUtil::GetFileVersion(TestEnv::root() + "/missing").isEmpty());
}

}  // namespace
