#pragma once

#include "FetchorExport.h"
#include "FetchorTypes.h"

// Receives the library's events. notify runs on the publishing thread (a
// download's worker or stage thread, or the caller's), so it must be
// thread-safe and must not block for long; it may publish further events and
// take its own locks. A subscriber unsubscribes from the EventPublisher
// before it is destroyed; the destructor also drops it from the publisher,
// waiting for a notify that is running on another thread, so no call reaches
// a freed subscriber.
class MVFETCHOR_API EventSubscriber {
public:
    virtual void notify(const DownloadEvent& event) = 0;
    virtual ~EventSubscriber();

    EventSubscriber(const EventSubscriber&) = default;
    EventSubscriber& operator=(const EventSubscriber&) = default;

protected:
    EventSubscriber() = default;
};
