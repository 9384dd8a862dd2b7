#pragma once

#include "EventPublisher.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The process-wide event hub. publish copies the subscriber set under the
// lock and notifies without holding it, so a subscriber may publish from
// notify. Before each call it checks, under the lock, that the subscriber is
// still subscribed and records the running call; unsubscribe removes the
// subscriber and waits until no other thread runs a call of it. So once
// unsubscribe returns, the subscriber is never called again.
class EventPublisherImpl : public EventPublisher {
public:
    EventPublisherImpl();
    ~EventPublisherImpl() override;

    void subscribe(EventSubscriber* subscriber) override;
    void unsubscribe(EventSubscriber* subscriber) override;
    void publish(const DownloadEvent& event) override;

    // The process-wide instance, or null when it was never made or is gone.
    static EventPublisherImpl* existing();
    bool isSubscribed(EventSubscriber* subscriber);

private:
    struct RunningCall {
        EventSubscriber* subscriber;
        std::thread::id thread;
    };
    bool runningElsewhere(EventSubscriber* subscriber) const;

    std::mutex m_lock;
    std::condition_variable m_callEnded;
    std::set<EventSubscriber*> m_subscribers;
    std::vector<RunningCall> m_running;
};
