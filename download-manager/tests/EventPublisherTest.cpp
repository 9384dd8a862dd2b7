// The event publisher: delivery to every subscriber, re-entrant publishing,
// and no call reaching a subscriber once unsubscribe (or its destructor) has
// returned, while other threads keep publishing.
#include "EventPublisherImpl.h"
#include "EventRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

TEST(EventPublisherTest, DeliversToEverySubscriberOnce) {
    EventPublisher* publisher = EventPublisher::getInstance();
    EXPECT_EQ(publisher, EventPublisher::getInstance());
    publisher->publish(DownloadEvent::withValue(nullptr, DownloadEventKind::message, 1001));  // nobody listens
    EventRecorder a, b;
    publisher->subscribe(&a);  // already subscribed: kept once
    publisher->publish(DownloadEvent::withValue(nullptr, DownloadEventKind::message, 1006));
    ASSERT_EQ(a.seen().size(), 1u);
    ASSERT_EQ(b.seen().size(), 1u);
    EXPECT_EQ(a.seen()[0].event.value, 1006u);
    publisher->unsubscribe(&a);
    publisher->publish(DownloadEvent::withText(nullptr, DownloadEventKind::information, L"text"));
    EXPECT_EQ(a.seen().size(), 1u);
    ASSERT_EQ(b.seen().size(), 2u);
    EXPECT_EQ(b.seen()[1].text, L"text");
}

// Publishes a second event from its notify and leaves from inside it.
class Reentrant : public EventSubscriber {
public:
    void notify(const DownloadEvent& event) override {
        ++calls;
        if (event.value == 1) EventPublisher::getInstance()->publish(DownloadEvent::withValue(nullptr, 2, 2));
        if (event.value == 2) EventPublisher::getInstance()->unsubscribe(this);
    }
    int calls = 0;
};

TEST(EventPublisherTest, NotifyMayPublishAndUnsubscribeItself) {
    Reentrant subscriber;
    EventPublisher::getInstance()->subscribe(&subscriber);
    EventPublisher::getInstance()->publish(DownloadEvent::withValue(nullptr, 2, 1));
    EXPECT_EQ(subscriber.calls, 2);
    EventPublisher::getInstance()->publish(DownloadEvent::withValue(nullptr, 2, 1));
    EXPECT_EQ(subscriber.calls, 2);
}

// Counts calls and notices any call that overlaps its own end of life.
class Slow : public EventSubscriber {
public:
    explicit Slow(bool unsubscribeInDestructor) : m_unsubscribe(unsubscribeInDestructor) {}
    ~Slow() override {
        if (m_unsubscribe) EventPublisher::getInstance()->unsubscribe(this);
        gone.store(true);
    }
    void notify(const DownloadEvent&) override {
        EXPECT_FALSE(gone.load());
        inside.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        calls.fetch_add(1);
        inside.fetch_sub(1);
    }
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> gone{false};

private:
    bool m_unsubscribe;
};

void raceOnce(bool unsubscribeInDestructor, bool explicitUnsubscribe) {
    auto subscriber = std::make_unique<Slow>(unsubscribeInDestructor);
    EventPublisher::getInstance()->subscribe(subscriber.get());
    std::atomic<bool> stop{false};
    std::vector<std::thread> publishers;
    for (int i = 0; i < 3; ++i) {
        publishers.emplace_back([&] {
            while (!stop.load()) EventPublisher::getInstance()->publish(DownloadEvent::withValue(nullptr, 0, 0));
        });
    }
    while (subscriber->calls.load() < 5) std::this_thread::yield();
    if (explicitUnsubscribe) {
        EventPublisher::getInstance()->unsubscribe(subscriber.get());
        EXPECT_EQ(subscriber->inside.load(), 0);
        const int after = subscriber->calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(subscriber->calls.load(), after);
    }
    subscriber.reset();  // freed while the publishers run on
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    for (std::thread& t : publishers) t.join();
}

TEST(EventPublisherTest, NoCallAfterUnsubscribeReturns) {
    for (int round = 0; round < 20; ++round) raceOnce(false, true);
}

TEST(EventPublisherTest, UnsubscribingInTheDestructorIsSafe) {
    for (int round = 0; round < 20; ++round) raceOnce(true, false);
}

}  // namespace
