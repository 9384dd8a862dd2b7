#pragma once

#include "HTTPStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Settings of the HTTP stage that its owner supplies.
// Proxy credentials from the credential source, and the proxy ("host:port")
// they were checked with; an empty proxy keeps the stream's own.
struct HttpProxyLogin {
    std::string user, password;
    std::string proxy;
};

struct HttpStreamOptions {
    // The referrer sent with every request (the maker's web home page).
    std::string referrer = "https://www.melverin.com/";
    // Asked when a proxy answers 407 (to a HEAD request, or to the range
    // request of a reconnect): fills the login and returns 0 to try it,
    // non-zero to give up.
    std::function<int(const std::string& url, HttpProxyLogin* login)> proxyCredentials;
    std::string proxyUser, proxyPassword;
    // A proxy URL; empty takes the system's settings (the proxy variables).
    std::string proxy;
    long maxRedirects = 10;
    // Asked for every redirect's target (resolved against the URL that
    // answered) before it is followed; false stops the request with
    // HttpRedirectRefused. Unset: every target is followed.
    std::function<bool(const std::string& url)> redirectAllowed;
    // Whether the URL can be reached as far as the machine's connection goes;
    // false fails opening with HttpNoNetwork. Unset: taken as reachable.
    std::function<bool(const std::string& url)> networkUp;
};

// The "Http" stage over libcurl: one URL, read straight into the pipeline's
// buffers, resumed with a range request from a 64-bit byte position, and for
// self-extracting packages cut to the embedded payload.
//
// Every GET's answer is checked before its body is taken (HttpResponseCheck):
// otherwise the status is HttpUnexpectedResponse and nothing is delivered.
// Failures keep a WinINet-numbered status where one fits: 12002 time-out,
// 12005 bad URL, 12007 name not resolved, 12029 cannot connect, 12030
// connection ended early, 12156 too many redirects, 12175 TLS failure, 12031
// any other transfer error.
//
// Checkpoint record (24 bytes, little-endian): 4 bytes record size (24),
// 4 reserved, 8 bytes position, 8 bytes payload end (the low half at the
// 32-bit field of older records, whose reserved high half is 0).
class HTTPStreamImp : public HTTPStream {
public:
    // Requests answered 407 that one openHead or reconnect repeats with new
    // credentials; the source bounds its own prompts, this bounds the rest.
    static constexpr int kMaxLoginRounds = 4;
    static constexpr uint32_t kErrTimeout = 12002;
    static constexpr uint32_t kErrBadUrl = 12005;
    static constexpr uint32_t kErrNameNotResolved = 12007;
    static constexpr uint32_t kErrCannotConnect = 12029;
    static constexpr uint32_t kErrConnectionAborted = 12030;
    static constexpr uint32_t kErrConnectionReset = 12031;
    static constexpr uint32_t kErrRedirectFailed = 12156;
    static constexpr uint32_t kErrSecureFailure = 12175;

    HTTPStreamImp(const std::string& url, uint64_t payloadEnd, uint64_t position,
                  HttpStreamOptions options = HttpStreamOptions());
    ~HTTPStreamImp() override;

    void close() override;
    bool loadCheckpoint(const void* blob, unsigned size) override;
    int64_t saveCheckpoint(void* buffer, unsigned* size) override;
    uint32_t getStatus() override { return m_status; }
    bool open() override { return openGet(true); }
    int32_t readPayload(void* buffer, uint32_t size, bool strip) override;
    // Fills buffer up to size bytes or to the end of the body; a failure after
    // some bytes returns those and reports -1 on the next call.
    int32_t read(void* buffer, uint32_t size) override;
    int seek(int64_t offset, int origin) override;
    int64_t getSize() override;
    int64_t getPosition() override { return static_cast<int64_t>(m_position); }
    bool isConnected() override;
    bool openGet(bool send) override;
    bool openHead(bool send) override;
    int getStatusCode() override { return m_statusCode; }
    std::string getHttpVersion() override { return m_httpVersion; }
    std::string getContentType() override;
    std::string getRawHeaders() override { return m_headers; }
    bool sendRequest(int64_t length) override;
    bool reconnect() override;
    uint32_t getConnectTimeout() override { return m_connectTimeout; }
    void setConnectTimeout(uint32_t ms) override;
    uint64_t getPayloadEnd() override { return m_payloadEnd; }
    const std::string& getUrl() override { return m_url; }
    void setStatus(uint32_t status) override { m_status = status; }

    const std::string& url() const { return m_url; }
    uint32_t receiveTimeout() const { return m_receiveTimeout; }
    uint32_t sendTimeout() const { return m_sendTimeout; }

    HTTPStreamImp(const HTTPStreamImp&) = delete;
    HTTPStreamImp& operator=(const HTTPStreamImp&) = delete;

private:
    static size_t onData(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    // The absolute URL a Location value leads to from the URL that answered.
    std::string redirectTarget(const std::string& location);
    bool openRequest(bool head);
    // After a 407: asks the credential source and takes what it gives.
    // False when there is no source or it gives up.
    bool takeProxyLogin();
    bool pump(int waitMs);
    void finishTransfer(int curlCode);
    static uint32_t mapError(int curlCode);

    uint32_t m_status = 0;
    std::string m_url;
    HttpStreamOptions m_options;
    uint64_t m_position = 0;
    uint64_t m_payloadEnd = 0;
    uint64_t m_payloadStart = 0;
    bool m_payloadHeaderDone = false;
    uint32_t m_connectTimeout = 10000;
    uint32_t m_receiveTimeout = 5000;
    uint32_t m_sendTimeout = 5000;

    void* m_multi = nullptr;
    void* m_easy = nullptr;
    void* m_headerList = nullptr;
    bool m_head = false;
    bool m_sent = false;
    bool m_done = false;
    bool m_validated = false;
    bool m_paused = false;
    int m_curlResult = 0;
    int m_statusCode = 0;
    std::string m_httpVersion;
    std::string m_headers;
    bool m_headersDone = false;
    bool m_redirectRefused = false;
    bool m_rangeAsked = false;
    int64_t m_contentLength = -1;

    uint8_t* m_target = nullptr;
    size_t m_targetCap = 0;
    size_t m_targetFill = 0;
    std::vector<uint8_t> m_spill;
    size_t m_spillAt = 0;
    bool m_failPending = false;
    uint64_t m_callbacks = 0;  // data and header callbacks so far
    uint32_t m_pendingError = 0;
};
