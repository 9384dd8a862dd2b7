/*
 * Keeps the subscribers and the calls in progress under one mutex, and delivers events on the
 * publishing thread. publish records a call before making it and removes the record afterwards;
 * unsubscribe waits on those records. An atomic pointer lets teardown code look up the hub without
 * creating it.
 */
#include "EventPublisherImpl.h"

#include "EventSubscriber.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<EventPublisherImpl*> g_instance{nullptr};
}

EventPublisherImpl::EventPublisherImpl() { g_instance.store(this); }

EventPublisherImpl::~EventPublisherImpl() {
    EventPublisherImpl* self = this;
    // Clears the pointer only while it still names this object. The exchange may overwrite its
    // first argument, hence the local copy.
    g_instance.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> guard(m_lock);
    m_subscribers.clear();
}

EventPublisherImpl* EventPublisherImpl::existing() { return g_instance.load(); }

void EventPublisherImpl::subscribe(EventSubscriber* subscriber) {
    if (!subscriber) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_subscribers.insert(subscriber);
}

// The caller must hold m_lock, since this walks m_running.
bool EventPublisherImpl::runningElsewhere(EventSubscriber* subscriber) const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_running.begin(), m_running.end(), [&](const RunningCall& call) {
        return call.subscriber == subscriber && call.thread != self;
    });
}

void EventPublisherImpl::unsubscribe(EventSubscriber* subscriber) {
    if (!subscriber) return;
    std::unique_lock<std::mutex> guard(m_lock);
    // Erase before waiting: the wait releases the lock, and publish must then find the subscriber
    // gone and start no new call.
    m_subscribers.erase(subscriber);
    // A call running on this thread is the caller's own notify; waiting for
    // it would never end.
    m_callEnded.wait(guard, [&] { return !runningElsewhere(subscriber); });
}

bool EventPublisherImpl::isSubscribed(EventSubscriber* subscriber) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_subscribers.count(subscriber) != 0;
}

void EventPublisherImpl::publish(const DownloadEvent& event) {
    std::vector<EventSubscriber*> copy;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        copy.assign(m_subscribers.begin(), m_subscribers.end());
    }
    const std::thread::id self = std::this_thread::get_id();
    for (EventSubscriber* subscriber : copy) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_subscribers.count(subscriber) == 0) continue;  // unsubscribed meanwhile
            m_running.push_back({subscriber, self});
        }
        subscriber->notify(event);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A publish nested in notify can leave equal entries for this thread, so each finished
            // call removes just one.
            const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const RunningCall& call) {
                return call.subscriber == subscriber && call.thread == self;
            });
            if (it != m_running.end()) m_running.erase(it);
        }
        m_callEnded.notify_all();
    }
}
