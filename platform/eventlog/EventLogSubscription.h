#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// A subscription to the future events of one provider in one channel of the
// event log (EventLog). Events written before subscribe() are never
// delivered. The callback runs on the subscription's own thread.
class EventLogSubscription {
public:
    enum class Action {
        Error = 0,    // errorCode says what went wrong; xml is empty
        Deliver = 1,  // xml is one event of the provider
    };
    // The journal shrank or was replaced: events may have been missed.
    static constexpr int kRecordsMissing = 15011;

    using Callback = std::function<void(Action action, int errorCode, const QString& xml)>;

    EventLogSubscription() = default;
    ~EventLogSubscription();
    EventLogSubscription(const EventLogSubscription&) = delete;
    EventLogSubscription& operator=(const EventLogSubscription&) = delete;

    // Starts delivering. False when already subscribed or the channel name is
    // not allowed. The journal need not exist yet.
    bool subscribe(const QString& channel, const QString& provider, Callback callback);
    // Stops the thread; no callback runs after it returns.
    void unsubscribe();
    bool isSubscribed() const { return m_thread.joinable(); }

    // The provider name of an event line, or empty when it does not parse.
    static QString providerOf(const QString& xml);

private:
    void run(QString path, QString provider, Callback callback, long long startOffset);

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
