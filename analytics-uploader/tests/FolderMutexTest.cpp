#include "FolderMutex.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <ace/Process_Mutex.h>

#include <sys/wait.h>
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

// Another account works out the key, makes the set first with mode 0666 and
// holds it: root's uploader must still get the folder.
TEST(FolderMutexTest, RootTakesTheFolderFromASetAnotherAccountPlanted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
    const std::string folder = QFile::encodeName(TestEnv::root() + "/planted").toStdString();
    const std::string name = FolderMutex::nameFor(FolderMutex::resolved(folder));
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        {
            ACE_Process_Mutex planted(name.c_str(), nullptr, 0666);
            const char state = planted.tryacquire() == 0 ? 'y' : 'n';
            if (::write(ready[1], &state, 1) != 1) ::_exit(3);
            char end;
            while (::read(hold[0], &end, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');
    {
        FolderMutex mutex(folder);
        EXPECT_EQ(mutex.tryTake(), FolderMutex::Take::Taken);
        FolderMutex second(folder);
        EXPECT_EQ(second.tryTake(), FolderMutex::Take::Busy);
    }
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
