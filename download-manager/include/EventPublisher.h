#pragma once

#include "FetchorExport.h"
#include "FetchorTypes.h"

class EventSubscriber;

// The process-wide hub of the library's events. publish calls notify of
// every subscriber on the publishing thread, in the order of their addresses.
// When unsubscribe returns, the subscriber is not being called and will not
// be called again by any thread (a notify running on the calling thread
// itself, which is unsubscribing from inside notify, is the exception).
class MVFETCHOR_API EventPublisher {
public:
    // The process-wide publisher, created by the first call (make that call
    // on one thread before downloads start); it lives until the library unloads.
    static EventPublisher* getInstance();

    // Adds the subscriber unless present.
    virtual void subscribe(EventSubscriber* subscriber) = 0;
    // Removes the subscriber when present and waits until no other thread is
    // inside its notify.
    virtual void unsubscribe(EventSubscriber* subscriber) = 0;
    virtual void publish(const DownloadEvent& event) = 0;

    EventPublisher(const EventPublisher&) = default;
    EventPublisher& operator=(const EventPublisher&) = default;

protected:
    EventPublisher() = default;
    virtual ~EventPublisher();
};
