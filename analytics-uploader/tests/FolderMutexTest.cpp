#include "FolderMutex.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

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

TEST(FolderMutexTest, OtherSpellingsOfTheFolderShareItsMutex) {
    const QString folder = TestEnv::root() + "/spelled";
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    ASSERT_EQ(::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(TestEnv::root() + "/alias").constData()), 0);
    FolderMutex held(QFile::encodeName(folder).toStdString());
    ASSERT_EQ(held.tryTake(), FolderMutex::Take::Taken);
    for (const QString& other : {folder + "/", folder + "/./sub/..", TestEnv::root() + "/alias"}) {
        FolderMutex second(QFile::encodeName(other).toStdString());
        EXPECT_EQ(second.tryTake(), FolderMutex::Take::Busy) << other.toStdString();
    }
    ASSERT_EQ(::chdir(QFile::encodeName(TestEnv::root()).constData()), 0);
    FolderMutex relative("spelled");
    EXPECT_EQ(relative.tryTake(), FolderMutex::Take::Busy);
}

}  // namespace
