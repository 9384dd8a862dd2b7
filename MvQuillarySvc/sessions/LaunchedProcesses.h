#pragma once

#include <QMutex>
#include <QSet>

#include <sys/types.h>

// The processes of the per-user proxy that the service itself has started
// and that still run. The launcher adds a process once it has started and
// removes it when it has ended; the dispatch accepts proxy events only from
// a peer whose pid is listed. Thread-safe: each launch runs on a thread of
// its own.
class LaunchedProcesses {
public:
    void add(pid_t pid);
    void remove(pid_t pid);
    bool contains(pid_t pid) const;
    int count() const;

private:
    mutable QMutex m_mutex;
    QSet<pid_t> m_pids;
};
