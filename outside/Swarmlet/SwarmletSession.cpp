/*
 * Simulates sessions with the client: no package data passes through here, and what a session
 * reports follows from the installed marker, client.ini and a trial connection to the client's
 * port. createSwarmletSession makes the object and destroy frees it. In between, start settles the
 * error and state that getError and getState return, and pauseResume works only after a successful
 * start.
 */
#include "SwarmletSession.h"

#include "SwarmletFiles.h"
#include "profileini/ProfileIni.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

// Tests just that something accepts a connection on the configured port; the socket is closed
// without sending a request.
bool clientReachable() {
    const int port = SwarmletFiles::clientPort();
    if (port == 0) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Session : public SwarmletSession {
public:
    Session(const char* url) : m_url(url ? url : "") {
        // Lets getError report a missing installation even before start is called.
        m_error = QFileInfo::exists(SwarmletFiles::installedMarker()) ? Ok : NotInstalled;
    }
    int needsInstall() override { return QFileInfo::exists(SwarmletFiles::installedMarker()) ? 0 : 1; }
    int start(int*) override {
        log("start");
        const int forced = ProfileIni::getString(SwarmletFiles::clientIni(), QStringLiteral("Client"), QStringLiteral("StartError"),
                                                 QStringLiteral("0")).toInt();
        // The order decides what is reported: a missing installation hides StartError, and a
        // non-zero StartError is returned without trying to connect.
        if (needsInstall()) m_error = NotInstalled;
        else if (forced != 0) m_error = forced;
        else if (!clientReachable()) m_error = NetworkError;
        else m_error = Ok;
        m_started = m_error == Ok;
        m_state = m_started ? 1 : 0;
        return m_started ? 0 : -1;
    }
    int close() override {
        log("close");
        m_started = false;
        m_state = 0;
        return 0;
    }
    int pauseResume() override {
        if (!m_started) return -1;
        log("pauseResume");
        // Switches between 1 and 3: the first call after start pauses, the next one resumes.
        m_state = m_state == kWaiting ? 1 : kWaiting;
        return 0;
    }
    void release(const char* url) override { log(std::string("release ") + (url ? url : "*")); }
    int getState() override { return m_state; }
    int getError() override { return m_error; }

private:
    void log(const std::string& what) {
        SwarmletFiles::appendLine(SwarmletFiles::sessionsLog(), QString::fromStdString(what + " " + m_url));
    }
    std::string m_url;
    int m_error = Ok;
    int m_state = 0;
    bool m_started = false;
};

}  // namespace

SwarmletSession* SwarmletSession::createSwarmletSession(const char*, const char* url, const char*) {
    return new (std::nothrow) Session(url);
}

void SwarmletSession::destroy(SwarmletSession* session) { delete session; }
