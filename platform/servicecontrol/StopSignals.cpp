/*
 * Carries SIGTERM and SIGINT from the signal handler to the event loop through a non-blocking
 * pipe. The handler writes the signal number as one byte; the notifier on the read end wakes the
 * loop, and onReadable drains the pipe and emits stopRequested for each byte. The pipe ends and
 * the previous handlers are process-wide, since a handler gets no object pointer, so g_writeFd
 * also tells whether an instance is installed.
 */
#include "servicecontrol/StopSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT};
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
struct sigaction g_previous[2];

extern "C" void onStopSignal(int signalNumber) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        ssize_t rc;
        do {
            rc = ::write(fd, &byte, 1);
        } while (rc < 0 && errno == EINTR);
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() { uninstall(); }

bool StopSignals::install() {
    if (m_notifier || g_writeFd.load() >= 0) return false;
    int fds[2];
    // Non-blocking, so that a full pipe cannot hang the handler and the read loop in onReadable
    // ends once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_readFd = fds[0];
    // Set before the handlers are installed, since a signal may arrive as soon as the first
    // sigaction returns.
    g_writeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) {
        if (::sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
            // Only the handlers before i were replaced, so only those are put back.
            for (int j = 0; j < i; ++j) ::sigaction(kSignals[j], &g_previous[j], nullptr);
            ::close(fds[0]);
            ::close(fds[1]);
            g_readFd = -1;
            g_writeFd = -1;
            return false;
        }
    }
    m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    return true;
}

void StopSignals::onReadable() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(g_readFd, bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit stopRequested(bytes[i]);
    }
}

void StopSignals::uninstall() {
    if (!m_notifier) return;
    // The old handlers come back before the pipe closes, so that a later signal does not write to
    // a closed descriptor.
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    const int writeFd = g_writeFd.exchange(-1);
    ::close(writeFd);
    ::close(g_readFd);
    g_readFd = -1;
}
