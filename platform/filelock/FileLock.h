#pragma once

#include <QString>

// An exclusive advisory lock (flock) shared by every process of the machine,
// held for one read-modify-write of a state file. The lock goes when the
// object goes (or the process dies). Not copyable; movable.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Locks a dedicated lock file (created, with missing folders, when absent;
    // never removed). Blocks until the lock is held; check isLocked().
    static FileLock lockFile(const QString& lockPath);

    // Locks the file at path itself, for a file that writers replace by
    // renaming a new file over it: after locking, the path must still name the
    // locked file, else the lock is taken again on the new one. A missing file
    // is created empty (createdFile() then says so). Blocks until locked.
    static FileLock lockReplacedFile(const QString& path);

    bool isLocked() const { return m_fd >= 0; }
    // True when lockReplacedFile created the (empty) file.
    bool createdFile() const { return m_created; }
    QString errorString() const { return m_error; }
    // Releases the lock early.
    void unlock();

private:
    int m_fd = -1;
    bool m_created = false;
    QString m_error;
};
