#include "IPCHandOff.h"

#include "IPCMessageHandler.h"
#include "IPCReturnPath.h"

#include <QMetaObject>

namespace {

// Delivers the result once; if the queued call is dropped (the handler was
// destroyed first), its destruction delivers "not handled", so the
// connection waiting for this message never stays stuck.
class PendingHandOff {
public:
    PendingHandOff(const QVariantMap& message, std::shared_ptr<IPCReturnPath> back, IPCHandOff::Done done)
        : m_message(message), m_back(std::move(back)), m_done(std::move(done)) {}
    ~PendingHandOff() {
        if (!m_delivered) deliver(false, QVariantMap(), false);
    }
    const QVariantMap& message() const { return m_message; }
    void deliver(bool handled, const QVariantMap& result, bool answered) {
        m_delivered = true;
        IPCHandOff::Done done = std::move(m_done);
        m_back->post([done, handled, result, answered] { done(handled, result, answered); });
    }

private:
    QVariantMap m_message;
    std::shared_ptr<IPCReturnPath> m_back;
    IPCHandOff::Done m_done;
    bool m_delivered = false;
};

}  // namespace

void IPCHandOff::start(IPCMessageHandler* handler, const QVariantMap& message,
                       const std::shared_ptr<IPCReturnPath>& back, Done done, AnswerHere answerHere) {
    auto pending = std::make_shared<PendingHandOff>(message, back, std::move(done));
    if (!handler) return;  // pending's destruction reports "not handled"
    QMetaObject::invokeMethod(
        handler,
        [handler, pending, answerHere] {
            QVariantMap result;
            handler->processIPCMessage(pending->message(), result);
            const bool answered = answerHere && answerHere(result);
            pending->deliver(true, result, answered);
        },
        Qt::QueuedConnection);
}
