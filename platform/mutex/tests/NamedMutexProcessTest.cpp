// Named mutexes shared by real processes: existence, the end of a mutex with
// its last handle, abandonment, time-outs and mutual exclusion.
#include "mutex/NamedMutex.h"

#include "MutexDriver.h"
#include "TestEnv.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace {

using Error = NamedMutex::Error;
using WaitResult = NamedMutex::WaitResult;

const QString kName = QStringLiteral("Global\\_TESTMUTEX_{5B0C7F52-3E1A-4C1E-9C55-0D7D2B1A9E01}");

TEST(NamedMutexProcesses, SecondProcessFindsItExistingAndDoesNotOwnIt) {
    MutexDriver holder;
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.send("create " + kName + " 1"), "new");

    NamedMutex mine;
    ASSERT_EQ(mine.create(kName, true), Error::None);
    EXPECT_TRUE(mine.alreadyExisted());
    EXPECT_EQ(mine.release(), Error::NotOwner);  // asked for ownership, did not get it
    EXPECT_EQ(mine.wait(0), WaitResult::TimedOut);

    MutexDriver third;
    EXPECT_EQ(third.send("create " + kName + " 1"), "existed");
    EXPECT_EQ(third.send("release"), "error 5");
}

TEST(NamedMutexProcesses, OpenFindsAMutexHeldElsewhere) {
    NamedMutex missing;
    EXPECT_EQ(missing.open(kName), Error::NotFound);
    EXPECT_FALSE(missing.isOpen());

    MutexDriver holder;
    ASSERT_EQ(holder.send("create " + kName + " 0"), "new");
    NamedMutex opened;
    ASSERT_EQ(opened.open(kName), Error::None);
    EXPECT_EQ(opened.wait(5000), WaitResult::Acquired);
    EXPECT_EQ(holder.send("wait 0"), "timedout");
    EXPECT_EQ(opened.release(), Error::None);
    EXPECT_EQ(holder.send("wait 5000"), "acquired");
}

// How the other process lets go of its handle.
struct EndCase {
    const char* name;
    const char* command;  // sent to the holder; null: killed with SIGKILL
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MutexEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(MutexEndTest, MutexEndsWithTheLastHandle) {
    {
        MutexDriver holder;
        ASSERT_EQ(holder.send("create " + kName + " 1"), "new");
        NamedMutex second;
        ASSERT_EQ(second.open(kName), Error::None);
        second.close();  // the holder still has it
        ASSERT_EQ(second.open(kName), Error::None);
        second.close();

        if (GetParam().command) {
            holder.post(GetParam().command);
            if (QString::fromLatin1(GetParam().command) == "close") EXPECT_EQ(holder.answer(), "closed");
            else EXPECT_EQ(holder.finish(), 0);
        } else {
            holder.kill();
        }

        NamedMutex later;
        EXPECT_EQ(later.open(kName), Error::NotFound);
    }
    // A new mutex of that name starts afresh: not existing before, owned, not abandoned.
    NamedMutex fresh;
    ASSERT_EQ(fresh.create(kName, true), Error::None);
    EXPECT_FALSE(fresh.alreadyExisted());
    EXPECT_EQ(fresh.release(), Error::None);
    EXPECT_EQ(fresh.wait(0), WaitResult::Acquired);
}

INSTANTIATE_TEST_SUITE_P(Holder, MutexEndTest,
                         ::testing::Values(EndCase{"ClosesHandle", "close"}, EndCase{"Exits", "exit 0"},
                                           EndCase{"IsKilled", nullptr}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(NamedMutexProcesses, OwnerKilledWhileOwningLeavesItAbandoned) {
    NamedMutex mine;
    MutexDriver owner;
    ASSERT_EQ(owner.send("create " + kName + " 1"), "new");
    ASSERT_EQ(mine.create(kName, false), Error::None);
    ASSERT_EQ(mine.wait(0), WaitResult::TimedOut);

    owner.kill();
    ASSERT_EQ(mine.wait(20000), WaitResult::Abandoned);
    // The waiter owns it now; once given back properly it is no longer abandoned.
    EXPECT_EQ(mine.release(), Error::None);
    MutexDriver next;
    ASSERT_EQ(next.send("open " + kName), "opened");
    EXPECT_EQ(next.send("wait 5000"), "acquired");
}

TEST(NamedMutexProcesses, OwnerClosingItsHandleWhileOwningLeavesItAbandoned) {
    NamedMutex mine;
    MutexDriver owner;
    ASSERT_EQ(owner.send("create " + kName + " 0"), "new");
    ASSERT_EQ(owner.send("wait 0"), "acquired");
    ASSERT_EQ(mine.open(kName), Error::None);
    ASSERT_EQ(owner.send("close"), "closed");
    EXPECT_EQ(mine.wait(20000), WaitResult::Abandoned);
}

TEST(NamedMutexProcesses, WaitTimesOutWhileHeldAndSucceedsOnceReleased) {
    MutexDriver owner;
    ASSERT_EQ(owner.send("create " + kName + " 1"), "new");
    NamedMutex mine;
    ASSERT_EQ(mine.open(kName), Error::None);
    EXPECT_EQ(mine.wait(0), WaitResult::TimedOut);
    EXPECT_EQ(mine.wait(300), WaitResult::TimedOut);

    ASSERT_EQ(owner.send("release"), "ok");
    EXPECT_EQ(mine.wait(20000), WaitResult::Acquired);
    EXPECT_EQ(owner.send("wait 100"), "timedout");
}

TEST(NamedMutexProcesses, BlockedWaiterWithoutTimeOutGetsItWhenReleased) {
    NamedMutex mine;
    ASSERT_EQ(mine.create(kName, true), Error::None);
    MutexDriver waiter;
    ASSERT_EQ(waiter.send("open " + kName), "opened");
    waiter.post("wait -1");
    EXPECT_EQ(waiter.answer(300), QString());  // still waiting
    ASSERT_EQ(mine.release(), Error::None);
    EXPECT_EQ(waiter.answer(20000), "acquired");
    EXPECT_EQ(mine.wait(0), WaitResult::TimedOut);
}

TEST(NamedMutexProcesses, RecursiveOwnershipIsHeldUntilTheLastRelease) {
    NamedMutex mine;
    ASSERT_EQ(mine.create(kName, true), Error::None);
    EXPECT_EQ(mine.wait(0), WaitResult::Acquired);
    EXPECT_EQ(mine.wait(NamedMutex::Infinite), WaitResult::Acquired);  // count 3

    MutexDriver other;
    ASSERT_EQ(other.send("open " + kName), "opened");
    EXPECT_EQ(mine.release(), Error::None);
    EXPECT_EQ(mine.release(), Error::None);
    EXPECT_EQ(other.send("wait 0"), "timedout");  // one level still held
    EXPECT_EQ(mine.release(), Error::None);
    EXPECT_EQ(mine.release(), Error::NotOwner);
    EXPECT_EQ(other.send("wait 20000"), "acquired");
}

// Processes that each create, own, change a shared file, release and close
// the mutex many times: no update is lost, and the mutex ending and starting
// again between them never lets two in at once.
TEST(NamedMutexProcesses, ExcludesProcessesUnderContention) {
    const QString counter = TestEnv::root() + QStringLiteral("/counter.txt");
    ASSERT_TRUE(TestEnv::writeFile(counter, "0"));
    constexpr int kProcesses = 8;
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<MutexDriver>> drivers;
    for (int i = 0; i < kProcesses; ++i) {
        drivers.push_back(std::make_unique<MutexDriver>());
        ASSERT_TRUE(drivers.back()->started());
    }
    for (auto& driver : drivers) driver->post(QStringLiteral("count %1 %2 %3").arg(kName, counter).arg(kRounds));
    for (auto& driver : drivers) EXPECT_EQ(driver->answer(110000), "counted");
    EXPECT_EQ(TestEnv::readFile(counter).toInt(), kProcesses * kRounds);
    EXPECT_FALSE(QFile::exists(NamedMutex::filePathFor(kName)));  // the last close removed it
}

}  // namespace
