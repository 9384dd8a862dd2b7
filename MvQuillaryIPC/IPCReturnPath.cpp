#include "IPCReturnPath.h"

#include <QMetaObject>
#include <QMutexLocker>

IPCReturnPath::IPCReturnPath(QObject* target) : m_target(target) {}

void IPCReturnPath::detach() {
    QMutexLocker lock(&m_mutex);
    m_target = nullptr;
}

bool IPCReturnPath::post(std::function<void()> fn) {
    // Held while posting, so the target cannot finish its destructor between
    // the check and the post; Qt drops events of an object that is deleted.
    QMutexLocker lock(&m_mutex);
    if (!m_target) return false;
    QMetaObject::invokeMethod(m_target, std::move(fn), Qt::QueuedConnection);
    return true;
}
