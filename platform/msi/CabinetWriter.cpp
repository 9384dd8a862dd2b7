#include "msi/CabinetWriter.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CabinetWriter::CabinetWriter(int folderFd) : m_folderFd(folderFd)
{
    m_buffers.resize(bufferCount);
    for (std::vector<char>& buffer : m_buffers) {
        buffer.resize(bufferSize);
        m_free.push_back(buffer.data());
    }
    m_thread = std::thread([this] { run(); });
}

CabinetWriter::~CabinetWriter()
{
    stop(true);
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
    m_open.insert(fd, name);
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
    m_queued += task.bytes;
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
}

void CabinetWriter::close(int file)
{
    Task task;
    task.kind = Task::Kind::Close;
    task.fd = file;
    push(std::move(task));
}

char* CabinetWriter::takeBuffer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    char* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void CabinetWriter::releaseBuffer(char* buffer)
{
    Task task;
    task.kind = Task::Kind::Release;
    task.buffer = buffer;
    push(std::move(task));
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

void CabinetWriter::push(Task task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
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
    if (m_thread.joinable()) m_thread.join();
}

void CabinetWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
        if (m_tasks.empty()) return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        const bool skip = m_failed || m_skip;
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
        if (task.kind == Task::Kind::Write) m_queued -= task.bytes;
        if (task.kind == Task::Kind::Release) m_free.push_back(task.buffer);
        const QString name = m_open.value(task.fd);
        if (task.kind == Task::Kind::Close) m_open.remove(task.fd);
        if (!ok && !m_failed) {
            m_failed = true;
            m_error = QStringLiteral("cannot write %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error)));
        }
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
        size_t left = size_t(n);
        while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}
