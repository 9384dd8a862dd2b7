#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Download;
class SwarmletSession;

// A download's session with the peer-assisted client, through the client's
// wrapper library. The reader thread opens sessions for new blocks while the
// manager's thread pauses, resumes or stops the download: every operation
// holds the object's lock.
class PeerSession {
public:
    // Sessions one initUrl opens for a start that keeps failing with a
    // passing error (network, proxy authentication, ignored) before the
    // download falls back to the direct URL.
    static constexpr int kMaxTries = 3;
    // Calls of pauseResume that leave the waiting state at most.
    static constexpr int kMaxWaitingCalls = 100;

    enum class Opened { started, retry, failed };

    explicit PeerSession(Download* source) : m_source(source) {}
    ~PeerSession() { close(); }
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Opens and starts a session for the block url (query may be empty).
    // A failed start publishes its error (messages 1008, 1013, 1016, or an
    // error event with the client's number) and sets *status for proxy
    // authentication; retry: trying again may help; failed: it will not.
    Opened open(const std::string& url, const std::string& query, uint32_t* status);
    bool exists();
    // Closes and destroys the session; nothing without one.
    void close();
    // The session's close for a stop: false when it refuses.
    bool closeForStop();
    // Starts the session again: false when it refuses; true without one.
    bool resume();
    void pauseResume();
    // Releases the client's files of the URLs (empty: all of them).
    void release(const std::vector<std::string>& urls);
    // The client's error number; 0 without a session.
    int error();

private:
    void closeLocked();

    Download* m_source;
    std::recursive_mutex m_lock;
    SwarmletSession* m_session = nullptr;
};
