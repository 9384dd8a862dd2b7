#pragma once

#include <QMutex>
#include <QObject>

#include <functional>

// Carries work back to the thread of one object (a server or client) from
// any thread, and forgets the object when it goes away first. The object
// calls detach() in its destructor; after that, post() drops the work.
class IPCReturnPath {
public:
    explicit IPCReturnPath(QObject* target);
    IPCReturnPath(const IPCReturnPath&) = delete;
    IPCReturnPath& operator=(const IPCReturnPath&) = delete;

    void detach();
    // Queues fn to run on the target's thread; false when the target is gone.
    bool post(std::function<void()> fn);

private:
    QMutex m_mutex;
    QObject* m_target;
};
