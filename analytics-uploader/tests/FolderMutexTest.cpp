#include "FolderMutex.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

TEST(FolderMutexTest, NameLivesInTheRunFolder) {
    const std::string run = QFile::encodeName(KnownFolders::runFolder()).toStdString();
    EXPECT_EQ(FolderMutex::nameFor("/data/in"), run + "/TallyxDispatcher-&data&in");
    EXPECT_EQ(FolderMutex::nameFor("C:\\data\\in"), run + "/TallyxDispatcher-C:&data&in");
}

TEST(FolderMutexTest, OneHolderAtATimeAndFreeAgainWhenReleased) {
    const std::string folder = QFile::encodeName(TestEnv::root() + "/mutex-folder").toStdString();
    FolderMutex first(folder);
    ASSERT_EQ(first.tryTake(), FolderMutex::Take::Taken);
    {
        FolderMutex second(folder);
        EXPECT_EQ(second.tryTake(), FolderMutex::Take::Busy);
        first.release();
        EXPECT_EQ(second.tryTake(), FolderMutex::Take::Taken);
        // The first one, still open, now finds it held.
        EXPECT_EQ(first.tryTake(), FolderMutex::Take::Busy);
    }
    // The second one's close released it and left it usable for the first.
    EXPECT_EQ(first.tryTake(), FolderMutex::Take::Taken);
    FolderMutex other(folder + "-other");
    EXPECT_EQ(other.tryTake(), FolderMutex::Take::Taken);
}

}  // namespace
