// Stand-in for the peer-assisted client: serves packages to the download
// library on 127.0.0.1 at "/api?function=serveFile&cid=0&url=<package URL>",
// fetching each asked range from the package's own server. It listens on a
// free port, writes it to client.ini ([Client] Port) and logs each request it
// serves to served.log. Runs until killed.
//
//   swarmlet-client
#include "SwarmletFiles.h"
#include "profileini/ProfileIni.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// A request target must start with exactly this text; the rest is taken unchanged as the package
// URL.
const std::string kPrefix = "/api?function=serveFile&cid=0&url=";

struct Fetched {
    long status = 0;
    std::string headers, body;
};

// Must return the full byte count, because libcurl aborts the transfer on any other number.
size_t toString(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Searches a lower-case copy, so name must be lower case, but cuts the value from the original
// block. The name must follow a line break. Of repeated headers the last one counts; a missing one
// gives an empty string.
std::string headerValue(const std::string& block, const std::string& name) {
    std::string lower = block;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.rfind("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // Skips the line break (2), the name and the colon (1): with "range" found at 0, begin is 8,
    // and " bytes=0-99" then loses its leading space.
    const size_t begin = at + 3 + name.size();
    const size_t end = block.find("\r\n", begin);
    std::string v = block.substr(begin, end - begin);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

// Makes one blocking transfer with a curl handle of its own, so serving threads share none. An
// empty range asks for the whole package.
Fetched fetch(const std::string& url, const std::string& range) {
    Fetched f;
    CURL* curl = curl_easy_init();
    if (!curl) return f;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Transfers run on several threads, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &toString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &toString);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.headers);
    // A failed transfer leaves status at 0 even if part of the body has arrived; serve then
    // answers 502 instead of passing on a cut-off package.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(curl);
    return f;
}

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a hung-up peer into an
// error return, where SIGPIPE would end the whole process.
void sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void serve(int fd) {
    std::string head;
    char buffer[4096];
    // Ends at the blank line after the headers or once 64 KiB are read; a peer silent for 10
    // seconds is dropped without a reply.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string method = head.substr(0, sp1), target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (target.compare(0, kPrefix.size(), kPrefix) != 0 || (method != "GET" && method != "HEAD")) {
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const std::string url = target.substr(kPrefix.size());
    // Starting at the end of the request line keeps the line break that headerValue needs before
    // the first header.
    std::string range = headerValue(head.substr(head.find("\r\n")), "range");
    // curl adds the unit itself, so bytes=0-99 is passed on as 0-99.
    if (range.compare(0, 6, "bytes=") == 0) range = range.substr(6);
    const Fetched f = fetch(url, range);
    SwarmletFiles::appendLine(SwarmletFiles::servedLog(), QString::fromStdString(url + " " + (range.empty() ? "-" : range)));
    if (f.status == 0) {
        sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(f.status) + (f.status == 206 ? " Partial Content" : " OK") + "\r\n";
    const std::string contentRange = headerValue(f.headers, "content-range");
    if (!contentRange.empty()) reply += "Content-Range: " + contentRange + "\r\n";
    reply += "Content-Length: " + std::to_string(f.body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(fd, reply);
    if (method == "GET") sendAll(fd, f.body);
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port was left at 0, so the system picks a free one and getsockname stores it in a.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        std::perror("swarmlet-client");
        return 1;
    }
    SwarmletFiles::appendLine(SwarmletFiles::servedLog(), QStringLiteral("listening"));
    // Written once the socket listens, so whoever reads the port can connect at once.
    ProfileIni::writeString(SwarmletFiles::clientIni(), QStringLiteral("Client"), QStringLiteral("Port"), QString::number(ntohs(a.sin_port)));
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The thread owns fd and closes it after serve returns, whichever way the request ended.
        std::thread([fd] {
            serve(fd);
            ::close(fd);
        }).detach();
    }
}
