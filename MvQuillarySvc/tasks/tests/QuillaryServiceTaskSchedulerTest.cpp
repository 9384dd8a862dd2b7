/*
 * Exercises the scheduler with fake tasks: the first timeout, replacement and removal by pair,
 * re-arming after a run, and ownership. The fixture freezes the scheduler's clock, which makes
 * first timeouts exact, but the QTimers still count real time and fire only while a test processes
 * events. Results are read from the armed interval, the log file and QPointers that turn null on
 * deletion. Since the scheduler deletes through deleteLater, a test that removes a task from its
 * own body must deliver the deferred deletions before it looks at the pointers.
 */
#include "QuillaryServiceTaskScheduler.h"

#include "Logging.h"
#include "QuillaryServiceTask.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <functional>
#include <limits>
#include <ostream>

namespace {

// Tasks are given last runs relative to this value. With lastRun equal to kNow and a delay of 0,
// the first timeout is simply the interval.
constexpr qint64 kNow = 1700000000000;  // the scheduler's clock in these tests

// A task whose timing the test sets; it counts its runs and may act in them.
class FakeTask : public QuillaryServiceTask {
public:
    FakeTask(QString clientId, QString name, quint32 interval, qint64 lastRun, quint32 delay)
        : m_clientId(std::move(clientId)), m_name(std::move(name)), m_interval(interval), m_lastRun(lastRun),
          m_delay(delay) {}
    quint32 interval() const override { return m_interval; }
    qint64 lastRun() const override { return m_lastRun; }
    quint32 delay() const override { return m_delay; }
    QString name() const override { return m_name; }
    QString clientId() const override { return m_clientId; }
    void run() override {
        // Counted before the callback, so onRun sees the number of the run it is in.
        ++runs;
        // The callback may unschedule this very task. The object survives until control is back in
        // the event loop, because the scheduler only calls deleteLater on it.
        if (onRun) onRun();
    }

    int runs = 0;
    std::function<void()> onRun;
    QString m_clientId;
    QString m_name;
    quint32 m_interval;
    qint64 m_lastRun;
    quint32 m_delay;
};

// Timers fire only inside processEvents, so waiting has to pump events rather than sleep. The
// condition is tested once more after the deadline, and that last answer is the result.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A deleteLater called from a test body, outside any event loop, is not carried out by a plain
// processEvents, so these events are sent explicitly.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        // The scheduler logs removals at TRACE. The level must admit them, both for the test that
        // expects such a line and for the one that expects none.
        Logging::instance().init(TestEnv::root() + "/log", TRACE);
        scheduler.setClock([] { return kNow; });
    }
    // A task the scheduler owns (deleted by it), watched through a QPointer.
    QPointer<FakeTask> add(const QString& clientId, const QString& name, quint32 interval, qint64 lastRun,
                           quint32 delay, bool owned = true) {
        auto* task = new FakeTask(clientId, name, interval, lastRun, delay);
        scheduler.addTask(task, owned);
        return task;
    }
    // Outlives the locals of a test body. A stack task that is still scheduled is destroyed first,
    // and its entry's QPointer is null when the scheduler goes.
    QuillaryServiceTaskScheduler scheduler;
};

// ---- When the first run comes

struct FirstRunCase {
    const char* name;
    quint32 interval;
    qint64 lastRunAgo;  // kNow - lastRun; negative: in the future
    quint32 delay;
    int expected;          // the timer's milliseconds
    // Needed because addTask logs the 64-bit value before it is cut to the timer's int range; -1
    // means the log shows the same number as expected.
    qint64 logged = -1;    // the logged nextTimeout when it differs (before clamping)
};
// Lets a failing case be reported by its name instead of the raw bytes of the struct.
void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class SchedulerFirstRun : public Scheduler, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(SchedulerFirstRun, IsIntervalAfterTheLastRunButNeverSoonerThanDelay) {
    const FirstRunCase& c = GetParam();
    add("SKERROW:HOST-jdoe", "AppCastRequest", c.interval, kNow - c.lastRunAgo, c.delay);
    EXPECT_EQ(scheduler.armedInterval("SKERROW:HOST-jdoe", "AppCastRequest"), c.expected);
    EXPECT_TRUE(log().contains("QuillaryServiceTaskScheduler::addTask: clientId: SKERROW:HOST-jdoe, task: "
                               "AppCastRequest, interval: " +
                               QByteArray::number(c.interval)));
    const qint64 logged = c.logged < 0 ? c.expected : c.logged;
    const QByteArray text = log();
    // Finds the first such text in the log, so no earlier addTask line may precede this case's.
    // The 14 below is the length of ", nextTimeout=".
    const qsizetype at = text.indexOf(", nextTimeout=");
    ASSERT_GE(at, 0) << text.constData();
    EXPECT_EQ(text.mid(at + 14).split('\n').first().trimmed().toLongLong(), logged) << text.constData();
}

// The cases sit on both sides of each limit. With 14100001 ms gone of 14400000, 299999 remain,
// less than the delay, so 300000 is armed; with 14100000 gone, exactly 300000 remain and are used
// as they are. NeverRan puts lastRun at 0, which makes the remainder negative and leaves the
// delay. Thirty-one days are 2678400000 ms, above the int maximum of 2147483647, so the log and
// the timer differ there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerFirstRun,
    ::testing::Values(
        FirstRunCase{"NeverRan", 14400000, kNow, 300000, 300000},
        FirstRunCase{"RanJustNow", 14400000, 0, 300000, 14400000},
        FirstRunCase{"RanHalfAnIntervalAgo", 14400000, 7200000, 300000, 7200000},
        FirstRunCase{"HalfLeftButDelayIsLonger", 14400000, 7200000, 9000000, 9000000},
        FirstRunCase{"LessThanDelayLeft", 14400000, 14400000 - 300000 + 1, 300000, 300000},
        FirstRunCase{"ExactlyDelayLeft", 14400000, 14400000 - 300000, 300000, 300000},
        FirstRunCase{"LongOverdue", 61200000, 10LL * 61200000, 600000, 600000},
        // The interval counts as unsigned: 4294967295 ms after a run just now.
        FirstRunCase{"LargestInterval", 0xFFFFFFFFu, 0, 5000, std::numeric_limits<int>::max(), 0xFFFFFFFFLL},
        // A last run recorded 30 days in the future: clamped to the timer's range.
        FirstRunCase{"LastRunFarInTheFuture", 86400000, -30LL * 86400000, 5000, std::numeric_limits<int>::max(),
                     31LL * 86400000},
        FirstRunCase{"NoIntervalNoDelay", 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<FirstRunCase>& info) { return std::string(info.param.name); });

// ---- Pairs: replacing, finding, removing

TEST_F(Scheduler, APairThatDiffersOnlyInCaseReplacesTheScheduledTask) {
    const QPointer<FakeTask> ownedOld = add("SKERROW:HOST-jdoe", "AppCastRequest", 1000, kNow, 0, true);
    // A login name in another case is another account's client: its own entry.
    const QPointer<FakeTask> otherAccount = add("SKERROW:HOST-JDOE", "AppCastRequest", 5000, kNow, 0, true);
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-JDOE", "AppCastRequest"), otherAccount.data());
    // Matches the first entry because only the part before the login name differs in case. The
    // distinct intervals 1000, 5000 and 2000 show which entry a lookup found.
    const QPointer<FakeTask> replacing = add("skerrow:host-jdoe", "appcastrequest", 2000, kNow, 0, true);
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-jdoe", "AppCastRequest"), replacing.data());
    EXPECT_EQ(scheduler.armedInterval("SKERROW:HOST-jdoe", "APPCASTREQUEST"), 2000);
    runDeferredDeletes();
    EXPECT_TRUE(ownedOld.isNull());  // owned: deleted with its entry
    EXPECT_FALSE(replacing.isNull());

    // The old entry's owned flag decides about the old task, not the flag of its replacement. A
    // deferred delete of this stack object would be fatal.
    FakeTask kept("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate", 1000, kNow, 0);
    scheduler.addTask(&kept, false);
    add("qmx_selfupdate", "quillaryserviceselfupdate", 3000, kNow, 0, true);
    runDeferredDeletes();  // the not-owned old task is left alone (it lives on the stack here)
    EXPECT_EQ(kept.runs, 0);
    EXPECT_EQ(scheduler.armedInterval("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate"), 3000);
}

TEST_F(Scheduler, SchedulingTheSameOwnedTaskAgainKeepsItAlive) {
    const QPointer<FakeTask> task = add("SKERROW:HOST-jdoe", "QuillaryServiceClientState", 1000, kNow, 0, true);
    task->m_interval = 4000;
    // addTask drops the old entry but spares its task when it is the same object; otherwise the
    // new entry would soon point to nothing. The 4000 shows that the timing is read afresh.
    scheduler.addTask(task.data(), true);
    runDeferredDeletes();
    ASSERT_FALSE(task.isNull());
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-jdoe", "QuillaryServiceClientState"), task.data());
    EXPECT_EQ(scheduler.armedInterval("SKERROW:HOST-jdoe", "QuillaryServiceClientState"), 4000);
}

TEST_F(Scheduler, UnknownPairsGiveNothingAndLogNothing) {
    add("SKERROW:HOST-jdoe", "AppCastRequest", 1000, kNow, 0);
    // Both halves of the pair must match: here the client is known and the name is not, next it is
    // the other way round.
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-jdoe", "QuillaryServiceClientState"), nullptr);
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-other", "AppCastRequest"), nullptr);
    scheduler.removeTask("SKERROW:HOST-other", "AppCastRequest");
    EXPECT_EQ(scheduler.armedInterval("SKERROW:HOST-other", "AppCastRequest"), -1);
    EXPECT_FALSE(log().contains("removeTask"));
    EXPECT_NE(scheduler.getTask("SKERROW:HOST-jdoe", "AppCastRequest"), nullptr);
}

TEST_F(Scheduler, RemovingDeletesOnlyOwnedTasksAndStopsTheirTimers) {
    const QPointer<FakeTask> owned = add("SKERROW:HOST-jdoe", "AppCastRequest", 10, kNow, 0, true);
    FakeTask notOwned("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate", 10, kNow, 0);
    scheduler.addTask(&notOwned, false);
    scheduler.removeTask("skerrow:host-jdoe", "APPCASTREQUEST");
    scheduler.removeTask("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate");
    // removeTask logs the pair as the caller wrote it, not as the entry stores it, hence the
    // changed case.
    EXPECT_TRUE(log().contains("QuillaryServiceTaskScheduler::removeTask: (clientId: skerrow:host-jdoe, task: APPCASTREQUEST)"));
    EXPECT_EQ(scheduler.getTask("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate"), nullptr);
    runDeferredDeletes();
    EXPECT_TRUE(owned.isNull());
    // Neither timer fires any more.
    QDeadlineTimer pause(200);
    while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(notOwned.runs, 0);
}

// ---- Runs

TEST_F(Scheduler, AfterEveryRunTheTimerIsArmedWithTheIntervalReadAfterTheRun) {
    // The remainder is 5 - 1000000, which is negative, so the delay of 0 applies.
    const QPointer<FakeTask> task = add("SKERROW:HOST-jdoe", "AppCastRequest", 5, kNow - 1000000, 0);
    ASSERT_EQ(scheduler.armedInterval("SKERROW:HOST-jdoe", "AppCastRequest"), 0);  // overdue: delay 0
    task->onRun = [&] {
        // Pushing the next timeout an hour away also keeps the count at exactly 3 while events are
        // still being processed.
        if (task->runs == 3) task->m_interval = 3600000;  // a changed setting applies from the next period
    };
    ASSERT_TRUE(waitUntil([&] { return task->runs >= 3; }));
    EXPECT_EQ(task->runs, 3);
    EXPECT_EQ(scheduler.armedInterval("SKERROW:HOST-jdoe", "AppCastRequest"), 3600000);
    // The interval is logged before run, so even the third run's line says 5.
    EXPECT_TRUE(log().contains("QuillaryServiceTaskScheduler::onTimeout: clientId: SKERROW:HOST-jdoe, task: "
                               "AppCastRequest, task.interval: 5"));
}

TEST_F(Scheduler, ATaskMayRemoveOrReplaceItselfWhileItRuns) {
    const QPointer<FakeTask> removing = add("SKERROW:HOST-a", "AppCastRequest", 5, 0, 0);
    removing->onRun = [&] { scheduler.removeTask("SKERROW:HOST-a", "AppCastRequest"); };
    QPointer<FakeTask> successor;
    const QPointer<FakeTask> replacing = add("SKERROW:HOST-b", "AppCastRequest", 5, 0, 0);
    // The replacement is a new entry under the same pair. After the run the scheduler looks for
    // the old entry itself, finds it gone and does not arm it.
    replacing->onRun = [&] { successor = add("SKERROW:HOST-b", "AppCastRequest", 7000, kNow, 0); };
    // These deletions are requested inside a timeout handler, so the following processEvents calls
    // deliver them without runDeferredDeletes.
    ASSERT_TRUE(waitUntil([&] { return removing.isNull() && replacing.isNull(); }));
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-a", "AppCastRequest"), nullptr);
    ASSERT_FALSE(successor.isNull());
    EXPECT_EQ(scheduler.getTask("SKERROW:HOST-b", "AppCastRequest"), successor.data());
    // The successor keeps its own first timeout; the old run does not re-arm it.
    EXPECT_EQ(scheduler.armedInterval("SKERROW:HOST-b", "AppCastRequest"), 7000);
    EXPECT_EQ(successor->runs, 0);
}

TEST_F(Scheduler, ANotOwnedTaskDeletedWhileScheduledIsDroppedNotRun) {
    auto* task = new FakeTask("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate", 5, 0, 0);
    scheduler.addTask(task, false);
    delete task;
    // Waits for the log line because getTask gives null from the delete on, through the entry's
    // QPointer, and cannot show that the timeout came.
    ASSERT_TRUE(waitUntil([&] { return log().contains("no longer exists"); }));
    EXPECT_EQ(scheduler.getTask("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate"), nullptr);
}

TEST(SchedulerLifetime, DestroyingTheSchedulerDeletesOwnedTasksLaterAndLeavesTheOthers) {
    FakeTask notOwned("QMX_SELFUPDATE", "QuillaryServiceSelfUpdate", 5, 0, 0);
    QPointer<FakeTask> owned = new FakeTask("SKERROW:HOST-jdoe", "AppCastRequest", 5, 0, 0);
    {
        // A local scheduler, so that its destruction falls inside the test. It uses the real
        // clock, under which both tasks are overdue and armed with 0 ms, but no events are
        // processed before it ends.
        QuillaryServiceTaskScheduler scheduler;
        scheduler.addTask(owned.data(), true);
        scheduler.addTask(&notOwned, false);
    }
    EXPECT_FALSE(owned.isNull());  // deleted later, not at once
    runDeferredDeletes();
    EXPECT_TRUE(owned.isNull());
    // A timer left running would fire within this pause.
    QDeadlineTimer pause(100);
    while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(notOwned.runs, 0);
}

}  // namespace
