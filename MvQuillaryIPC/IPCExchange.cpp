/*
 * Lets one thread block until another supplies an answer: finish stores the outcome under the
 * mutex and wakes the waiters, and answered and answer read it afterwards.
 */
#include "IPCExchange.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <atomic>

const QString IPCExchange::kSendIdKey = QStringLiteral("_SENDID");
const QString IPCExchange::kReplyIdKey = QStringLiteral("_REPLYID");

IPCExchange::IPCExchange(const QVariantMap& request, const QString& text, int timeoutMs, qint64 id)
    : m_request(request), m_text(text), m_timeoutMs(timeoutMs), m_id(id) {}

qint64 IPCExchange::nextId() {
    static std::atomic<qint64> next{1};
    // fetch_add returns the value before the addition, so ids start at 1, and concurrent callers
    // get different ones.
    return next.fetch_add(1);
}

bool IPCExchange::finish(bool answered, const QVariantMap& answer) {
    QMutexLocker lock(&m_mutex);
    if (m_finished) return false;
    m_finished = true;
    m_answered = answered;
    m_answer = answer;
    m_done.wakeAll();
    return true;
}

bool IPCExchange::isFinished() const {
    QMutexLocker lock(&m_mutex);
    return m_finished;
}

// Changes nothing once an answer is in, so answer() stays readable.
void IPCExchange::abandon() { finish(false); }

bool IPCExchange::wait(int ms) {
    QMutexLocker lock(&m_mutex);
    // One deadline spans the whole loop, so a spurious wakeup does not restart the wait.
    QDeadlineTimer deadline(ms);
    while (!m_finished) {
        if (!m_done.wait(&m_mutex, deadline)) break;
    }
    return m_finished;
}

bool IPCExchange::answered() const {
    QMutexLocker lock(&m_mutex);
    return m_answered;
}

QVariantMap IPCExchange::answer() const {
    QMutexLocker lock(&m_mutex);
    return m_answer;
}
