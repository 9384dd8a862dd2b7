#pragma once

#include <QVariantMap>

#include <functional>
#include <memory>

class IPCMessageHandler;
class IPCReturnPath;

// Hands a received message to its handler on the handler's thread without
// blocking the connection's thread, and brings the result back. done runs
// exactly once, on the return path's thread: with handled true and the
// handler's result, or with handled false when there was no handler or it
// was destroyed before it could run. answerHere (when given) runs on the
// handler's thread right after the handler, and may deliver the result
// itself (returning true; done then gets delivered true), which saves the
// answer a trip through the connection's thread.
class IPCHandOff {
public:
    using Done = std::function<void(bool handled, const QVariantMap& result, bool delivered)>;
    using AnswerHere = std::function<bool(const QVariantMap& result)>;
    static void start(IPCMessageHandler* handler, const QVariantMap& message,
                      const std::shared_ptr<IPCReturnPath>& back, Done done, AnswerHere answerHere = {});
};
