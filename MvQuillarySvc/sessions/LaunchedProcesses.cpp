#include "LaunchedProcesses.h"

#include <QMutexLocker>

void LaunchedProcesses::add(pid_t pid) {
    if (pid <= 0) return;
    QMutexLocker lock(&m_mutex);
    m_pids.insert(pid);
}

void LaunchedProcesses::remove(pid_t pid) {
    QMutexLocker lock(&m_mutex);
    m_pids.remove(pid);
}

bool LaunchedProcesses::contains(pid_t pid) const {
    if (pid <= 0) return false;
    QMutexLocker lock(&m_mutex);
    return m_pids.contains(pid);
}

int LaunchedProcesses::count() const {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_pids.size());
}
