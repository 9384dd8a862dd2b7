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
    if (!beginDirect()) return false;
    writeDirectPiece(bytes);
    endDirect();
    return true;
}

bool IPCDirectWriter::beginDirect() {
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0 || m_socketPending > 0 || !m_backlog.isEmpty() || m_queued || m_direct) return false;
    m_direct = true;
    m_directFailed = false;
    return true;
}

qsizetype IPCDirectWriter::sendNow(const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        break;
    }
    return written;
}

void IPCDirectWriter::writeDirectPiece(const QByteArray& bytes) {
    QMutexLocker lock(&m_mutex);
    if (!m_direct || m_directFailed || m_fd < 0) return;
    if (!m_backlog.isEmpty()) {  // an earlier piece did not go out whole: this one follows it
        m_backlog.append(bytes);
        return;
    }
    const qsizetype written = sendNow(bytes);
    if (written < 0) {  // the peer is gone: nothing to deliver
        m_directFailed = true;
        return;
    }
    // The peer reads slowly: the connection's thread writes the rest, first.
    if (written < bytes.size()) m_backlog = bytes.mid(written);
}

void IPCDirectWriter::endDirect() {
    QMutexLocker lock(&m_mutex);
    if (!m_direct) return;
    m_direct = false;
    m_backlog.append(m_deferred);
    m_deferred.clear();
    if (!m_backlog.isEmpty() && m_target) {
        std::function<void()> flush = m_flush;
        QMetaObject::invokeMethod(m_target, [flush] { flush(); }, Qt::QueuedConnection);
    }
}

void IPCDirectWriter::writeQueued(const QByteArray& bytes,
                                  const std::function<qint64(const QByteArray& backlog, const QByteArray& bytes)>& write) {
    QMutexLocker lock(&m_mutex);
    if (m_direct) {
        m_deferred.append(bytes);
        return;
    }
    QByteArray backlog;
    backlog.swap(m_backlog);
    // With nothing waiting anywhere, the bytes go straight to the kernel,
    // which spares the socket's buffering and notifier work; what the kernel
    // does not take yet goes through the socket as before.
    if (backlog.isEmpty() && m_socketPending == 0 && m_fd >= 0 && !bytes.isEmpty()) {
        const qsizetype written = sendNow(bytes);
        if (written < 0 || written == bytes.size()) return;  // gone (the socket reports it) or all written
        m_socketPending = write(backlog, bytes.mid(written));
        return;
    }
    m_socketPending = write(backlog, bytes);
}

void IPCDirectWriter::beginQueued() {
    QMutexLocker lock(&m_mutex);
    m_queued = true;
}

void IPCDirectWriter::endQueued() {
    QMutexLocker lock(&m_mutex);
    m_queued = false;
}

void IPCDirectWriter::setSocketPending(qint64 bytes) {
    QMutexLocker lock(&m_mutex);
    m_socketPending = bytes;
}

qint64 IPCDirectWriter::pendingBytes() const {
    QMutexLocker lock(&m_mutex);
    return m_socketPending + m_backlog.size() + m_deferred.size();
}

void IPCDirectWriter::detach() {
    QMutexLocker lock(&m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_target = nullptr;
    // Nothing more is written: what waited is let go.
    m_backlog.clear();
    m_backlog.squeeze();
    m_deferred.clear();
    m_deferred.squeeze();
}
