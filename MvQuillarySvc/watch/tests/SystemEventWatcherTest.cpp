#include "QuillaryServiceSystemEventWatcherWin.h"
#include "eventlog/EventLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {
EventLog::Event msiEvent(int id) { return EventLog::Event{QStringLiteral("MsiInstaller"), id, 4, {QStringLiteral("Product: X")}}; }

// Counts a watcher's harvest triggers as they reach the main thread.
struct Spy {
    explicit Spy(QuillaryServiceSystemEventWatcher* w) {
        QObject::connect(w, &QuillaryServiceSystemEventWatcher::harvestEventTriggered, &receiver, [this] { ++count; });
    }
    QObject receiver;
    int count = 0;
};

// Runs the event loop until spy has count signals or timeoutMs passed.
bool waitFor(Spy& spy, int count, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (spy.count < count && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return spy.count >= count;
}
}  // namespace

TEST(SystemEventWatcher, OnlyFutureEndOfTransactionEventsOfTheInstallerTrigger) {
    ASSERT_TRUE(EventLog::append("Application", msiEvent(1042)));  // before the watcher: never delivered
    std::unique_ptr<QuillaryServiceSystemEventWatcher> watcher(QuillaryServiceSystemEventWatcher::create());
    Spy spy(watcher.get());
    ASSERT_TRUE(EventLog::append("Application", msiEvent(1033)));
    ASSERT_TRUE(EventLog::append("Application", EventLog::Event{"OtherProvider", 1042, 4, {}}));
    ASSERT_TRUE(EventLog::append("System", msiEvent(1042)));
    EXPECT_FALSE(waitFor(spy, 1, 700));
    ASSERT_TRUE(EventLog::append("Application", msiEvent(1042)));
    ASSERT_TRUE(EventLog::append("Application", msiEvent(1042)));
    EXPECT_TRUE(waitFor(spy, 2, 5000));
    EXPECT_FALSE(waitFor(spy, 3, 300));
}

TEST(SystemEventWatcher, ReadsTheEventIdFromTheEventXml) {
    const struct { const char* xml; bool ok; int id; } cases[] = {
        {"<Event><System><EventID>1042</EventID></System></Event>", true, 1042},
        {"<Event xmlns='x'><System><EventID Qualifiers='0'> 11707 </EventID></System></Event>", true, 11707},
        {"<Event><System/></Event>", true, 0},
        {"<Event><System><EventID>abc</EventID></System></Event>", true, 0},
        {"<Event><System><EventID>1042", false, 0},
    };
    for (const auto& c : cases) {
        int id = -1;
        EXPECT_EQ(QuillaryServiceSystemEventWatcherWin::eventIdOf(c.xml, id), c.ok) << c.xml;
        if (c.ok) EXPECT_EQ(id, c.id) << c.xml;
    }
}

TEST(SystemEventWatcher, DataWithMarkupAndLineBreaksStaysOneEvent) {
    std::unique_ptr<QuillaryServiceSystemEventWatcher> watcher(QuillaryServiceSystemEventWatcher::create());
    Spy spy(watcher.get());
    EventLog::Event e = msiEvent(1042);
    e.data = {QStringLiteral("a\n<EventID>7</EventID>\r\nb & </Event>")};
    ASSERT_TRUE(EventLog::append("Application", e));
    EXPECT_TRUE(waitFor(spy, 1, 5000));
    EXPECT_FALSE(EventLog::append("../x", msiEvent(1042)));
}
