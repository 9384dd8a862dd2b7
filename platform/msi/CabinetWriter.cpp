/*
 * Writes files on worker threads fed by task queues that one mutex and one condition variable
 * guard. open() makes a file on the calling thread and binds its descriptor to a lane; write() and
 * close() queue tasks there, and run() takes them in order and makes the system calls with the
 * mutex released. A buffer's release goes to every lane and counts down in m_releasing until the
 * last one has reached it. The first failure is kept in m_error for failed() and finish().
 * finish() and the destructor let the lanes empty their queues, then join them.
 */
#include "msi/CabinetWriter.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

CabinetWriter::CabinetWriter(int folderFd) : m_folderFd(folderFd)
{
    // All lanes exist before the first thread starts: each thread keeps a reference to its Lane,
    // which later growth of the vector would move.
    m_lanes.resize(laneCount);
    for (Lane& lane : m_lanes) {
        try {
            lane.thread = std::thread([this, &lane] { run(lane); });
        } catch (const std::system_error&) {
            // Lanes from here on have no thread and are dropped below, since tasks dealt to them
            // would stay queued; one running lane is enough.
            break;
        }
    }
    while (!m_lanes.empty() && !m_lanes.back().thread.joinable()) m_lanes.pop_back();
    if (m_lanes.empty()) {
        m_failed = true;
        m_error = QStringLiteral("cannot start a thread to write the files");
    }
}

CabinetWriter::~CabinetWriter()
{
    stop(true);
    // What is left in m_open was never queued for closing; the lanes are joined by now, so none of
    // them uses the table.
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) ::close(it.key());
}

int CabinetWriter::open(const QString& name, QString* error)
{
    const int fd = ::openat(m_folderFd, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot make %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lanes.empty()) {
        ::close(fd);
        if (error) *error = m_error;
        return -1;
    }
    m_open.insert(fd, name);
    m_laneOf.insert(fd, m_nextLane);
    m_nextLane = (m_nextLane + 1) % int(m_lanes.size());
    return fd;
}

void CabinetWriter::write(int file, std::vector<iovec> iov)
{
    Task task;
    task.kind = Task::Kind::Write;
    task.fd = file;
    task.iov = std::move(iov);
    for (const iovec& v : task.iov) task.bytes += v.iov_len;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queued <= maxQueued; });
    // A file not opened here is dropped before its bytes are counted: pushLocked() would discard
    // the task, and no lane would take them off m_queued again.
    if (!m_laneOf.contains(file)) return;
    m_queued += task.bytes;
    pushLocked(std::move(task));
}

void CabinetWriter::close(int file)
{
    Task task;
    task.kind = Task::Kind::Close;
    task.fd = file;
    std::lock_guard<std::mutex> lock(m_mutex);
    pushLocked(std::move(task));
}

char* CabinetWriter::takeBuffer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Made when first needed: a stored cabinet needs none.
    if (m_free.empty() && m_buffers.size() < size_t(bufferCount)) {
        m_buffers.push_back(std::unique_ptr<char[]>(new char[bufferSize]));  // filled before it is read
        return m_buffers.back().get();
    }
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    char* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void CabinetWriter::releaseBuffer(char* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lanes.empty()) {
        m_free.push_back(buffer);
        return;
    }
    // Back once every lane has written what it was given before.
    m_releasing.insert(buffer, int(m_lanes.size()));
    // The buffer's bytes may be queued for files of several lanes, so each lane gets a marker
    // behind its earlier writes; with two lanes the count goes 2, 1, 0 and the buffer is free at
    // 0.
    for (Lane& lane : m_lanes) {
        Task task;
        task.kind = Task::Kind::Release;
        task.buffer = buffer;
        lane.tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
}

bool CabinetWriter::failed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool CabinetWriter::finish(QString* error)
{
    stop(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed && error) *error = m_error;
    return !m_failed;
}

void CabinetWriter::pushLocked(Task task)
{
    const auto lane = m_laneOf.constFind(task.fd);
    if (lane == m_laneOf.constEnd()) return;  // not a file opened here
    m_lanes[size_t(*lane)].tasks.push_back(std::move(task));
    m_changed.notify_all();
}

void CabinetWriter::stop(bool skipWrites)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (skipWrites) m_skip = true;
        m_changed.notify_all();
    }
    for (Lane& lane : m_lanes)
        if (lane.thread.joinable()) lane.thread.join();
}

void CabinetWriter::run(Lane& lane)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this, &lane] { return !lane.tasks.empty() || m_stopping; });
        // An empty queue gets here only when stopping, so tasks already queued are done first.
        if (lane.tasks.empty()) return;
        Task task = std::move(lane.tasks.front());
        lane.tasks.pop_front();
        const bool skip = m_failed || m_skip;
        // A closed descriptor's number can come back from the next open at
        // once: it leaves the tables before it is closed.
        const QString name = task.kind == Task::Kind::Close ? m_open.take(task.fd) : m_open.value(task.fd);
        if (task.kind == Task::Kind::Close) m_laneOf.remove(task.fd);
        lock.unlock();
        int error = 0;
        bool ok = true;
        if (task.kind == Task::Kind::Write && !skip && task.bytes > 0) {
            ok = writeAll(task.fd, task.iov, error);
        } else if (task.kind == Task::Kind::Close && ::close(task.fd) != 0 && errno != EINTR) {
            // The descriptor is gone either way; an error here (EIO, ENOSPC
            // on some file systems) means bytes were lost.
            ok = false;
            error = errno;
        }
        lock.lock();
        // Taken off for skipped and failed writes too, or write() could wait for ever on bytes
        // nobody will write.
        if (task.kind == Task::Kind::Write) m_queued -= task.bytes;
        if (task.kind == Task::Kind::Release && --m_releasing[task.buffer] == 0) {
            m_releasing.remove(task.buffer);
            m_free.push_back(task.buffer);
        }
        if (!ok && !m_failed) {
            m_failed = true;
            m_error = QStringLiteral("cannot write %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error)));
        }
        // Lanes, write() and takeBuffer() wait on this one condition for different things; waking
        // a single waiter could pick one that cannot go on.
        m_changed.notify_all();
    }
}

bool CabinetWriter::writeAll(int fd, std::vector<iovec>& iov, int& error) const
{
    size_t first = 0;
    while (first < iov.size()) {
        const int count = int(std::min<size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, iov.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        // A short write: with entries of 100 and 50 bytes and n = 120, the first is passed, left
        // becomes 20, and the second goes on at its byte 20 with 30 to write.
        size_t left = size_t(n);
        while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}
