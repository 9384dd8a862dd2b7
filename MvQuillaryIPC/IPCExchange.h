#pragma once

#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <QWaitCondition>

// One blocking send: the request written to a peer and, once it comes, the
// peer's answer. Shared between the thread that waits and the connection's
// thread that fills it; every member is thread-safe.
class IPCExchange {
public:
    // request: the stamped message map; text: its JSON text (written as is).
    IPCExchange(const QVariantMap& request, const QString& text, int timeoutMs);
    IPCExchange(const IPCExchange&) = delete;
    IPCExchange& operator=(const IPCExchange&) = delete;

    const QVariantMap& request() const { return m_request; }
    const QString& text() const { return m_text; }
    int timeoutMs() const { return m_timeoutMs; }

    // Ends the exchange with the answer (answered true) or without one. Only
    // the first call counts; returns false for later calls.
    bool finish(bool answered, const QVariantMap& answer = QVariantMap());
    bool isFinished() const;
    // Marks the exchange as given up by its waiter; finish then returns false.
    void abandon();
    // Blocks up to ms for finish; true when finished.
    bool wait(int ms);
    // True when the peer answered; answer() is then its map.
    bool answered() const;
    QVariantMap answer() const;

private:
    const QVariantMap m_request;
    const QString m_text;
    const int m_timeoutMs;
    mutable QMutex m_mutex;
    QWaitCondition m_done;
    bool m_finished = false;
    bool m_answered = false;
    QVariantMap m_answer;
};
