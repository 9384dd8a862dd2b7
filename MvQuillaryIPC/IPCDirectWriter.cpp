#include "IPCDirectWriter.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

IPCDirectWriter::IPCDirectWriter(qintptr descriptor, QObject* flushTarget, std::function<void()> flush)
    : m_fd(descriptor >= 0 ? ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0) : -1),
      m_target(flushTarget),
      m_flush(std::move(flush)) {}

IPCDirectWriter::~IPCDirectWriter() { detach(); }

bool IPCDirectWriter::writeDirect(const QByteArray& bytes) {
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0 || m_socketPending > 0 || !m_backlog.isEmpty()) return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;  // the peer is gone: nothing to deliver
        break;
    }
    if (written == bytes.size()) return true;
    // The peer reads slowly: the connection's thread writes the rest, first.
    m_backlog = bytes.mid(written);
    if (m_target) {
        std::function<void()> flush = m_flush;
        QMetaObject::invokeMethod(m_target, [flush] { flush(); }, Qt::QueuedConnection);
    }
    return true;
}

void IPCDirectWriter::writeQueued(const std::function<qint64(const QByteArray& backlog)>& write) {
    QMutexLocker lock(&m_mutex);
    QByteArray backlog;
    backlog.swap(m_backlog);
    m_socketPending = write(backlog);
}

void IPCDirectWriter::setSocketPending(qint64 bytes) {
    QMutexLocker lock(&m_mutex);
    m_socketPending = bytes;
}

void IPCDirectWriter::detach() {
    QMutexLocker lock(&m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_target = nullptr;
}
