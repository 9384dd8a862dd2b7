/*
 * Serves in-memory bodies over HTTP on the loopback interface and can be told to misbehave per
 * path: redirect, fail, change length, misstate a range, stall or cut the body short. One thread
 * accepts connections and gives each its own worker thread, which answers a single request and
 * closes. Bodies, faults, the request log, the proxy credentials and the worker list are shared
 * under m_mutex, so they can be changed while requests run. The stop flag is polled by the loops,
 * and destruction joins every thread.
 */
#include "RangeHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// send may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE that would
// end the process.
bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool sendText(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

}  // namespace

RangeHttpServer::RangeHttpServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below. That happens
    // before the acceptor starts, so url is usable as soon as the constructor returns.
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_listen, 64);
    socklen_t len = sizeof(addr);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

RangeHttpServer::~RangeHttpServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    // The acceptor must end first: after this join no worker can be added, so the swap below takes
    // them all, and nothing polls the listening descriptor when it is closed.
    m_acceptor.join();
    ::close(m_listen);
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    // Joined without the lock, since a worker still in handle may need m_mutex to finish.
    for (Worker& w : workers) w.thread.join();
}

std::string RangeHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void RangeHttpServer::serve(const std::string& path, std::vector<uint8_t> body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Transfers hold their own reference to the body, so replacing it here does not disturb one
    // already under way.
    m_files[path] = std::make_shared<const std::vector<uint8_t>>(std::move(body));
}

void RangeHttpServer::fault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[path] = fault;
}

std::vector<RangeHttpServer::Request> RangeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RangeHttpServer::requireProxyAuth(const std::string& user, const std::string& password) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    // Base64: three bytes become four characters of six bits each, so "a:b" gives "YTpi". A last
    // group of one byte ends in "==", one of two bytes in "=". The colon keeps the input from
    // being empty.
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proxyAuth = "Basic " + out;
}

void RangeHttpServer::acceptLoop() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 100 ms limit lets the loop notice m_stop even when no client connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::vector<Worker> finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                // Finished workers are collected at each new connection so that their threads do
                // not pile up. They are moved out under the lock and joined after it is released.
                if (it->done->load()) {
                    finished.push_back(std::move(*it));
                    it = m_workers.erase(it);
                } else {
                    ++it;
                }
            }
            // The flag is shared because the worker's entry may move within the list while its
            // thread still has to set it.
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_workers.push_back(Worker{std::thread([this, fd, done] {
                                           handle(fd);
                                           ::close(fd);
                                           *done = true;
                                       }),
                                       done});
        }
        for (Worker& w : finished) w.thread.join();
    }
}

void RangeHttpServer::handle(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // Each wait for more of the head lasts at most 5 seconds; a silent client is dropped
        // without an answer or a log entry.
        if (m_stop || ::poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    Request req;
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Lowercasing byte by byte keeps the length, so positions found in the copy hold in the
    // original head. The leading line break pins the match to the start of a header line, and the
    // 8 skipped below is the length of this search text.
    const size_t r = lower.find("\r\nrange:");
    if (r != std::string::npos) {
        const size_t end = head.find("\r\n", r + 2);
        req.range = head.substr(r + 8, end - r - 8);
        while (!req.range.empty() && req.range[0] == ' ') req.range.erase(0, 1);
    }
    if (req.path.compare(0, 7, "http://") == 0) {
        // Asked as a proxy: the absolute target names one of our own paths.
        const size_t slash = req.path.find('/', 7);
        req.path = slash == std::string::npos ? "/" : req.path.substr(slash);
    }
    std::string proxyAuth;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        proxyAuth = m_proxyAuth;
    }
    if (!proxyAuth.empty()) {
        const size_t a = lower.find("\r\nproxy-authorization:");
        std::string given;
        if (a != std::string::npos) {
            const size_t end = head.find("\r\n", a + 2);
            given = head.substr(a + 22, end - a - 22);
            while (!given.empty() && given[0] == ' ') given.erase(0, 1);
        }
        if (given != proxyAuth) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Refused requests are logged too, so requests() shows the attempt made without valid
            // credentials.
            m_requests.push_back(req);
            sendText(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    }
    std::shared_ptr<const std::vector<uint8_t>> file;
    Fault fault;
    bool cut = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(req);
        auto f = m_files.find(req.path);
        if (f != m_files.end()) file = f->second;
        auto ft = m_faults.find(req.path);
        if (ft != m_faults.end()) {
            fault = ft->second;
            if (req.method == "GET" && fault.cutTimes > 0) {
                cut = true;
                // The count is lowered in the stored fault, not in the local copy, and under the
                // same lock as the test, so parallel requests cannot spend the same cut. With
                // cutTimes 2, the first two GETs are cut and the third is not. HEAD requests spend
                // none.
                --ft->second.cutTimes;
            }
        }
    }
    // Checked before the body, so a path can redirect without having anything to serve.
    if (!fault.redirectTo.empty()) {
        sendText(fd, "HTTP/1.1 302 Found\r\nLocation: " + fault.redirectTo + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (fault.status != 0 || !file) {
        // A path without a body answers 404 whatever status its fault asks for.
        const int status = file ? fault.status : 404;
        const std::string body = "<html><body>error " + std::to_string(status) + "</body></html>";
        sendText(fd, "HTTP/1.1 " + std::to_string(status) + " Error\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                         (req.method == "HEAD" ? std::string() : body));
        return;
    }
    // HEAD still reports the original length, so the two methods disagree. The change is made on a
    // copy, leaving the stored body alone: 100 bytes with getExtra -30 become 70, and with -200
    // become empty.
    if (req.method == "GET" && fault.getExtra != 0) {
        auto changed = std::make_shared<std::vector<uint8_t>>(*file);
        if (fault.getExtra > 0) changed->resize(changed->size() + static_cast<size_t>(fault.getExtra), 'X');
        else changed->resize(changed->size() - std::min<size_t>(changed->size(), static_cast<size_t>(-fault.getExtra)));
        file = changed;
    }
    const uint64_t total = file->size();
    uint64_t from = 0;
    bool partial = false;
    if (!req.range.empty() && !fault.ignoreRange && req.range.compare(0, 6, "bytes=") == 0) {
        // Only the start of the range counts: "bytes=100-199" on 1000 bytes is answered with
        // 100-999. With ignoreRange set, the whole body goes out as a 200.
        from = std::strtoull(req.range.c_str() + 6, nullptr, 10);
        partial = true;
        if (from >= total && total > 0) {
            sendText(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(total) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
    }
    // The shift alters only the stated start, not the bytes sent or the Content-Length. For a
    // start of 100 in 1000 bytes, an offsetRange of 10 claims 110-999 while 900 bytes from
    // position 100 follow.
    const uint64_t claimed = partial ? from + static_cast<uint64_t>(fault.offsetRange) : from;
    std::string headers = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(claimed) +
                                        "-" + std::to_string(total - 1) + "/" + std::to_string(total) + "\r\n"
                                  : "HTTP/1.1 200 OK\r\n";
    headers += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
               std::to_string(total - from) + "\r\nConnection: close\r\n\r\n";
    if (!sendText(fd, headers) || req.method == "HEAD") return;
    // The client already has the headers here, so it is the body that stalls.
    if (fault.stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.stallMs));
    uint64_t left = total - from;
    // The promised Content-Length stays as sent: with 900 promised and cutAfter 300, the client
    // gets 300 bytes and then the end of the stream.
    if (cut && fault.cutAfter >= 0) left = std::min<uint64_t>(left, static_cast<uint64_t>(fault.cutAfter));
    const char* p = reinterpret_cast<const char*>(file->data()) + from;
    while (left > 0 && !m_stop) {
        // Pieces of at most 256 KiB let the loop check m_stop, count progress and apply the
        // current delay between them. A piece that fails part way is not counted.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, 1 << 18));
        if (!sendAll(fd, p, n)) return;
        m_bodyBytes += n;
        p += n;
        left -= n;
        if (const int delay = m_pieceDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (cut) ::shutdown(fd, SHUT_WR);  // the body ends before its Content-Length
}
