#include "EventSubscriber.h"

#include "EventPublisherImpl.h"

EventSubscriber::~EventSubscriber() {
    // A subscriber that forgot to unsubscribe is dropped here, so the
    // publisher never calls freed memory.
    if (EventPublisherImpl* publisher = EventPublisherImpl::existing()) {
        if (publisher->isSubscribed(this)) publisher->unsubscribe(this);
    }
}
