#pragma once

#include <QVariantMap>

// Tells the two kinds of messages on a connection apart without changing the
// wire: a message a sender starts (a request, command, notification, client
// request) is stamped with the sender's `_PROTOCOL` and `_VERSION`, while an
// answer is the receiver's result map as its handler filled it, without them.
class IPCMessageRole {
public:
    // True when message was started by the peer (carries both `_PROTOCOL` and
    // `_VERSION`). A handler that copies the request into its answer echoes
    // the request's stamps; with pending (the request waiting for an answer)
    // given, a message that repeats its `_PROTOCOL`, `_VERSION` and its
    // `_REQUEST` or `_COMMAND` is taken for that answer.
    static bool isInitiated(const QVariantMap& message, const QVariantMap* pending = nullptr);
};
