#pragma once

#include <QString>

// A machine-wide "one process at a time" guard: an exclusive flock on a lock
// file in the run folder. The kernel drops the lock when the holder's
// descriptor closes, also when the process is killed, so a crash never leaves
// a stale guard behind. The descriptor is close-on-exec: programs the holder
// starts do not keep the lock. Not copyable.
class InstanceLock {
public:
    enum class Result {
        Acquired,      // this object holds the lock now
        HeldElsewhere, // another holder (another process, or another object) has it
        Failed         // the lock file could not be opened or locked (errorString says why)
    };

    InstanceLock() = default;
    ~InstanceLock();  // releases the lock when held
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries, without waiting, to lock <run folder>/<name>.lock (created with
    // mode 0644, the run folder with missing parents; never removed). name
    // must be a plain file name (no "/"); see nameFor. A symbolic link or
    // anything but a regular file under that path is refused (Failed).
    Result acquire(const QString& name);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // A short name that is safe as a file name for any key text: prefix, "-"
    // and the SHA-256 of the key's UTF-8 bytes in lower-case hex.
    static QString nameFor(const QString& prefix, const QString& key);
    // The lock file of name.
    static QString pathFor(const QString& name);

private:
    int m_fd = -1;
    QString m_error;
};
