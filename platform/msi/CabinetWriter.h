#pragma once

#include <QHash>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/uio.h>

// Writes the files a cabinet unpacks into a folder on threads of its own
// (laneCount lanes; the files are dealt to them in turn and each file's bytes
// are written by its lane in order), so that the next data blocks are
// checked and inflated while the last ones are written, and one file is
// written while the next is read. The caller (one thread) opens each file
// here, queues its bytes in order and then its close; the bytes stay the
// caller's until the writer is done with them: buffers taken from the writer
// come back once every lane has written what was queued before their
// release, other memory (the mapped cabinet) must stay valid until finish()
// or the destructor returns. The memory this takes is bounded: bufferCount
// buffers of bufferSize bytes, and at most maxQueued bytes queued (most of
// them the cabinet's own bytes, already in memory, so that the reader can
// run a file ahead of the lanes). After the first failed write nothing more
// is written, queued closes still happen, and the caller learns it from
// failed().
class CabinetWriter {
public:
    static constexpr int laneCount = 2;
    static constexpr int bufferCount = 4;
    static constexpr size_t bufferSize = size_t(1) << 20;
    static constexpr size_t maxQueued = size_t(256) << 20;

    // folderFd: the open folder the files are made in (not owned; it must
    // stay open while this writer is in use). Starts the threads.
    explicit CabinetWriter(int folderFd);
    // Ends the threads (skipping writes that are still queued when finish()
    // was not called) and closes every file still open.
    ~CabinetWriter();
    CabinetWriter(const CabinetWriter&) = delete;
    CabinetWriter& operator=(const CabinetWriter&) = delete;

    // Makes name (a plain name) in the folder, or empties the file there,
    // with mode 0666 less the umask, no link followed. Its descriptor, or -1
    // with *error set.
    int open(const QString& name, QString* error);
    // Queues the bytes of iov (count entries) for file, after what was
    // queued before; waits while more than maxQueued bytes are queued.
    void write(int file, std::vector<iovec> iov);
    // Queues closing file once its bytes are written.
    void close(int file);
    // A buffer of bufferSize bytes to fill; waits until one is free.
    char* takeBuffer();
    // Queues giving buffer back once what was queued before it is written.
    void releaseBuffer(char* buffer);
    // True once a write or close failed.
    bool failed() const;
    // Waits until everything queued is done and ends the threads. True when
    // every write and close succeeded, else false with *error naming the
    // file and the failure.
    bool finish(QString* error);

private:
    struct Task {
        enum class Kind { Write, Close, Release };
        Kind kind = Kind::Write;
        int fd = -1;
        std::vector<iovec> iov;
        size_t bytes = 0;
        char* buffer = nullptr;
    };
    struct Lane {
        std::deque<Task> tasks;
        std::thread thread;
    };
    void run(Lane& lane);
    bool writeAll(int fd, std::vector<iovec>& iov, int& error) const;
    // Queues task on the lane that writes its file (called locked).
    void pushLocked(Task task);
    void stop(bool skipWrites);

    int m_folderFd;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Lane> m_lanes;
    int m_nextLane = 0;
    size_t m_queued = 0;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::vector<char*> m_free;
    QHash<char*, int> m_releasing;  // buffer -> lanes yet to reach its release
    QHash<int, QString> m_open;
    QHash<int, int> m_laneOf;
    bool m_stopping = false;
    bool m_skip = false;
    bool m_failed = false;
    QString m_error;
};
