// Ownership inside one process: it belongs to a thread, is recursive, and is
// shared by every handle of the process to the same mutex.
#include "mutex/NamedMutex.h"

#include "MutexDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Error = NamedMutex::Error;
using WaitResult = NamedMutex::WaitResult;

const QString kName = QStringLiteral("Global\\_TESTTHREADS_");

template <typename Body>
void onOtherThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(NamedMutexThreads, OnlyTheOwningThreadReleasesOrReenters) {
    NamedMutex mutex;
    ASSERT_EQ(mutex.create(kName, true), Error::None);
    onOtherThread([&] {
        EXPECT_EQ(mutex.release(), Error::NotOwner);
        EXPECT_EQ(mutex.wait(100), WaitResult::TimedOut);
    });
    EXPECT_EQ(mutex.release(), Error::None);
    onOtherThread([&] {
        EXPECT_EQ(mutex.wait(0), WaitResult::Acquired);
        EXPECT_EQ(mutex.release(), Error::None);
    });
}

TEST(NamedMutexThreads, WaitingThreadWakesWhenAnotherThreadReleases) {
    NamedMutex mutex;
    ASSERT_EQ(mutex.create(kName, true), Error::None);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        result = static_cast<int>(mutex.wait(NamedMutex::Infinite));
        mutex.release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1);
    ASSERT_EQ(mutex.release(), Error::None);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Acquired));
}

TEST(NamedMutexThreads, HandlesOfOneProcessShareOneMutex) {
    NamedMutex first;
    ASSERT_EQ(first.create(kName, true), Error::None);
    NamedMutex second;
    ASSERT_EQ(second.create(kName, true), Error::None);
    EXPECT_TRUE(second.alreadyExisted());
    // The thread owns the mutex, so a wait through the other handle re-enters it.
    EXPECT_EQ(second.wait(0), WaitResult::Acquired);
    EXPECT_EQ(second.release(), Error::None);

    // Closing one handle neither ends the mutex nor gives up its ownership.
    first.close();
    MutexDriver other;
    ASSERT_EQ(other.send("open " + kName), "opened");
    EXPECT_EQ(other.send("wait 0"), "timedout");
    EXPECT_EQ(second.release(), Error::None);
    EXPECT_EQ(other.send("wait 20000"), "acquired");
}

TEST(NamedMutexThreads, ClosedHandleRefusesEverything) {
    NamedMutex mutex;
    EXPECT_EQ(mutex.wait(0), WaitResult::Failed);
    EXPECT_EQ(mutex.release(), Error::NotOpen);
    ASSERT_EQ(mutex.create(kName, true), Error::None);
    mutex.close();
    EXPECT_FALSE(mutex.isOpen());
    EXPECT_EQ(mutex.wait(0), WaitResult::Failed);
    EXPECT_EQ(mutex.release(), Error::NotOpen);
}

}  // namespace
