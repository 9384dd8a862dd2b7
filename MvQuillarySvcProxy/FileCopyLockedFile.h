#pragma once

#include "FileCopy.h"

#include <sys/types.h>

// The partial file of a copy, opened for reading and writing and held
// exclusively (no other process may take it while the copy runs). It is
// opened without following a symbolic link and only when it is a regular
// file. Every operation but close and rename logs a DEBUG line and fails when
// the file is not open.
class FileCopy::LockedFile {
public:
    explicit LockedFile(const QString& path);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens the file, creating it when it does not exist. False (and closed)
    // when it cannot be opened, is not a regular file or is held by another.
    bool open();
    bool isOpen() const { return m_fd >= 0; }

    // The size, -1 on failure.
    qint64 size();
    bool seek(qint64 position);
    // Reads up to count bytes at the position; read holds how many came.
    bool read(char* buffer, qint64 count, qint64& read);
    // Writes count bytes at the position; written holds how many were stored
    // (less than count only when writing failed).
    bool write(const char* buffer, qint64 count, qint64& written);
    // Flushes the file's data to the disk.
    bool flush();
    // Sets the size to length.
    bool resize(qint64 length);
    void close();
    // Only when closed: gives the file newPath, failing when something is
    // already there or when the file at the path is no longer the one that
    // was opened.
    bool rename(const QString& newPath);

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_position = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
