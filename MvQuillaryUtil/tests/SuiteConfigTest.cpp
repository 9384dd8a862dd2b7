/*
 * Checks that SuiteConfig::value returns the given default when the settings file or the key is
 * missing, and the stored value otherwise. One test rewrites and finally deletes the same file
 * between calls, so a value cached from an earlier read would make it fail.
 */
#include "SuiteConfig.h"
#include "TestEnv.h"
#include "roots/KnownFolders.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

TEST(SuiteConfig, MachineWideFileReadAnewOnEveryCall) {
    EXPECT_EQ(SuiteConfig::filePath(), KnownFolders::commonAppData() + "/Melverin/Quillary/suite.ini");
    EXPECT_EQ(SuiteConfig::value("Security/Key", "built-in").toString(), "built-in");  // no file

    // The section exists here but lacks the key, which must give the default just as a missing
    // file does.
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nOther=1\n"));
    EXPECT_EQ(SuiteConfig::value("Security/Key", "built-in").toString(), "built-in");  // no key

    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nKey=configured\n"));
    EXPECT_EQ(SuiteConfig::value("Security/Key", "built-in").toString(), "configured");

    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nKey=changed again\n"));
    EXPECT_EQ(SuiteConfig::value("Security/Key", "built-in").toString(), "changed again");

    ASSERT_TRUE(QFile::remove(SuiteConfig::filePath()));
    EXPECT_EQ(SuiteConfig::value("Security/Key", "built-in").toString(), "built-in");
}

}  // namespace
