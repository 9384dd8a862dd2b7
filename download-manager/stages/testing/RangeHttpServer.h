#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 with Range support, for the stage
// tests and benchmarks. It serves byte strings by path from threads of its
// own (the stages' HTTP client blocks, so it cannot share their thread), and
// can misbehave on purpose: cut a response after some body bytes, answer a
// range with the whole body, redirect, answer an error with a body, stall,
// send a GET body longer or shorter than the HEAD announced.
class RangeHttpServer {
public:
    struct Fault {
        int64_t cutAfter = -1;     // close after this many body bytes
        int cutTimes = 0;          // ... on this many GETs (then serve normally)
        bool ignoreRange = false;  // 200 with the whole body to a range request
        std::string redirectTo;    // 302 to this path
        int status = 0;            // fixed status with an HTML body
        int stallMs = 0;           // stall this long after the headers
        int64_t offsetRange = 0;   // answer 206 starting this many bytes off
        // A GET's body (and its Content-Length) is this many bytes longer
        // (negative: shorter) than the body a HEAD announces.
        int64_t getExtra = 0;
    };
    struct Request {
        std::string method, path, range;
    };

    RangeHttpServer();
    ~RangeHttpServer();

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    void serve(const std::string& path, std::vector<uint8_t> body);
    void fault(const std::string& path, const Fault& fault);
    std::vector<Request> requests() const;
    // Acts as a proxy demanding these Basic credentials (407 otherwise).
    void requireProxyAuth(const std::string& user, const std::string& password);
    // Body bytes handed to the network so far, over every response.
    uint64_t bodyBytesSent() const { return m_bodyBytes.load(); }
    // Slows the bodies down: a pause of this many milliseconds after each
    // piece of 256 KiB.
    void setPieceDelay(int ms) { m_pieceDelayMs = ms; }

    RangeHttpServer(const RangeHttpServer&) = delete;
    RangeHttpServer& operator=(const RangeHttpServer&) = delete;

private:
    void acceptLoop();
    void handle(int fd);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> m_files;
    std::map<std::string, Fault> m_faults;
    std::vector<Request> m_requests;
    // One thread a connection; finished ones are joined when the next
    // connection comes, so a client that reconnects often holds no more
    // threads than it has connections open.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_workers;
    std::string m_proxyAuth;
    std::atomic<uint64_t> m_bodyBytes{0};
    std::atomic<int> m_pieceDelayMs{0};
};
