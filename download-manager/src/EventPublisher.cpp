/*
 * Hands out the process's one event hub, made on first use.
 */
#include "EventPublisher.h"

#include "EventPublisherImpl.h"

EventPublisher::~EventPublisher() = default;

EventPublisher* EventPublisher::getInstance() {
    static EventPublisherImpl instance;
    return &instance;
}
