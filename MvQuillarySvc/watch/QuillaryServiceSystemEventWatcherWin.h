#pragma once

#include "QuillaryServiceSystemEventWatcher.h"
#include "eventlog/EventLogSubscription.h"

#include <memory>

// The event watcher over the system event log: future events of the provider
// "MsiInstaller" in the channel "Application"; an event 1042 triggers a
// harvest. Events arrive on the subscription's thread; the signal reaches
// receivers on other threads as a queued call.
class QuillaryServiceSystemEventWatcherWin : public QuillaryServiceSystemEventWatcher {
    Q_OBJECT
public:
    static constexpr int kEndOfTransaction = 1042;

    QuillaryServiceSystemEventWatcherWin();
    ~QuillaryServiceSystemEventWatcherWin() override;

    void subscribe() override;
    void unsubscribe() override;

    // What the subscription calls for each action (context: the watcher).
    static int callbackSubScription(EventLogSubscription::Action action, int errorCode, const QString& xml,
                                    QuillaryServiceSystemEventWatcher* context);
    // The decimal EventID of rendered event XML; false when it has none or
    // the XML does not parse.
    static bool eventIdOf(const QString& xml, int& eventId);

private:
    std::unique_ptr<EventLogSubscription> m_subscription;
};
