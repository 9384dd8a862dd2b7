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
    // request: the stamped message map; text: its JSON text (written as is),
    // which carries id under kSendIdKey so the answer can be matched to it.
    IPCExchange(const QVariantMap& request, const QString& text, int timeoutMs, qint64 id = -1);
    IPCExchange(const IPCExchange&) = delete;
    IPCExchange& operator=(const IPCExchange&) = delete;

    const QVariantMap& request() const { return m_request; }
    const QString& text() const { return m_text; }
    int timeoutMs() const { return m_timeoutMs; }
    qint64 id() const { return m_id; }

    // A blocking send's request carries its id under kSendIdKey; the
    // library of the answering side copies it into the answer under
    // kReplyIdKey. Peers that do not know them ignore the one and never send
    // the other; their answers are matched by order (see IPCConnection).
    static const QString kSendIdKey;   // "_SENDID"
    static const QString kReplyIdKey;  // "_REPLYID"
    // Next id of a process-wide sequence (never -1, never repeated).
    static qint64 nextId();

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
    const qint64 m_id;
    mutable QMutex m_mutex;
    QWaitCondition m_done;
    bool m_finished = false;
    bool m_answered = false;
    QVariantMap m_answer;
};
