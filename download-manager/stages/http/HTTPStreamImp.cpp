/*
 * Fetches one URL through a libcurl multi handle that is driven only inside the caller's own
 * calls. A request is opened, then sent and run until its headers can be judged, and only then
 * does read deliver the body. Callbacks copy body bytes straight into the buffer of the running
 * read; what does not fit waits in m_spill while further data is paused. m_position counts bytes
 * handed to the caller, so a checkpoint or a reconnect continues right after them. readPayload is
 * built on read and cuts its bytes to the embedded payload.
 */
#include "HTTPStreamImp.h"

#include "BlobIo.h"
#include "HttpResponseCheck.h"
#include "SfxPayloadHeader.h"
#include "StageStatus.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

using Clock = std::chrono::steady_clock;

CURL* easyOf(void* p) { return static_cast<CURL*>(p); }
CURLM* multiOf(void* p) { return static_cast<CURLM*>(p); }

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

HTTPStreamImp::HTTPStreamImp(const std::string& url, uint64_t payloadEnd, uint64_t position,
                             HttpStreamOptions options)
    : m_url(url.find("://") == std::string::npos ? "http://" + url : url),
      m_options(std::move(options)),
      m_position(position),
      m_payloadEnd(payloadEnd) {
    globalInit();
    // A stream that already knows its payload's end (a later block, a
    // fall-back, a checkpoint) does not search for the header again.
    m_payloadHeaderDone = payloadEnd != 0;
}

HTTPStreamImp::~HTTPStreamImp() { close(); }

// Ends the request but keeps the position, status, status code and header text, so a caller can
// still see why it failed and reconnect can resume. The easy handle leaves the multi handle before
// it is freed, and the header list is freed after it because libcurl uses the list without copying
// it.
void HTTPStreamImp::close() {
    if (m_easy) {
        if (m_multi && m_sent) curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
        curl_easy_cleanup(easyOf(m_easy));
    }
    if (m_multi) curl_multi_cleanup(multiOf(m_multi));
    if (m_headerList) curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    m_easy = m_multi = m_headerList = nullptr;
    m_sent = m_done = m_validated = m_paused = m_headersDone = false;
    m_spill.clear();
    m_spillAt = 0;
    m_failPending = false;
}

uint32_t HTTPStreamImp::mapError(int code) {
    switch (code) {
    case CURLE_OK: return 0;
    case CURLE_OPERATION_TIMEDOUT: return kErrTimeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrBadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrCannotConnect;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR: return kErrConnectionAborted;
    case CURLE_TOO_MANY_REDIRECTS: return kErrRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return kErrSecureFailure;
    default: return kErrConnectionReset;
    }
}

// Sending and receiving get half the connect time, at most 30 seconds: 20000 gives 20000 and
// 10000, 90000 gives 60000 and 30000. A request already opened keeps the connect time-out libcurl
// was given then.
void HTTPStreamImp::setConnectTimeout(uint32_t ms) {
    m_connectTimeout = std::min<uint32_t>(ms, 60000);
    m_receiveTimeout = m_sendTimeout = ms < 60000 ? ms / 2 : 30000;
}

bool HTTPStreamImp::openRequest(bool head) {
    close();
    m_head = head;
    m_statusCode = 0;
    m_headers.clear();
    m_contentLength = -1;
    m_redirectRefused = false;
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_easy || !m_multi) {
        m_status = kErrConnectionReset;
        close();
        return false;
    }
    CURL* e = easyOf(m_easy);
    curl_easy_setopt(e, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "WinINet/1.0");
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, m_options.maxRedirects);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HTTPStreamImp::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HTTPStreamImp::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    if (head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_slist* list = nullptr;
    list = curl_slist_append(list, ("Referer: " + m_options.referrer).c_str());
    list = curl_slist_append(list, "Pragma: no-cache");
    list = curl_slist_append(list, "Cache-Control: no-cache");
    m_headerList = list;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (!m_options.proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, m_options.proxy.c_str());
    // Name and password are set apart so that a colon in the name does not split it. CURLAUTH_ANY
    // lets libcurl choose a method from the proxy's 407, which onHeader allows for.
    if (!m_options.proxyUser.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_options.proxyUser.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_options.proxyPassword.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    return true;
}

bool HTTPStreamImp::openGet(bool send) {
    if (!isConnected() || !openRequest(false)) return false;
    return !send || sendRequest(0);
}

// The new values reach libcurl only in openRequest, so the caller must open the request again
// after a true result.
bool HTTPStreamImp::takeProxyLogin() {
    if (!m_options.proxyCredentials) return false;
    HttpProxyLogin login;
    if (m_options.proxyCredentials(m_url, &login) != 0) return false;
    m_options.proxyUser = login.user;
    m_options.proxyPassword = login.password;
    if (!login.proxy.empty()) m_options.proxy = login.proxy;
    return true;
}

bool HTTPStreamImp::openHead(bool send) {
    bool ok = false;
    for (int round = 0; round < kMaxLoginRounds; ++round) {
        ok = openRequest(true) && (!send || sendRequest(0));
        // The last round does not ask the source, since no request would follow: four rounds mean
        // at most three questions.
        if (m_statusCode != 407 || round + 1 == kMaxLoginRounds || !takeProxyLogin()) break;
    }
    return ok;
}

bool HTTPStreamImp::sendRequest(int64_t length) {
    if (!m_easy) {
        if (m_status == 0) m_status = kErrConnectionReset;
        return false;
    }
    // A stream that has bytes already never asks for the body from 0 again.
    m_rangeAsked = !m_head && (length != 0 || m_position > 0);
    // At position 4096 this asks for "4096-". A length of INT64_MAX at position 0 still sends a
    // range, "0-", while a HEAD request carries none.
    if (m_rangeAsked)
        curl_easy_setopt(easyOf(m_easy), CURLOPT_RANGE, (std::to_string(m_position) + "-").c_str());
    if (curl_multi_add_handle(multiOf(m_multi), easyOf(m_easy)) != CURLM_OK) {
        m_status = kErrConnectionReset;
        return false;
    }
    m_sent = true;
    const auto start = Clock::now();
    const int64_t limit = int64_t(m_connectTimeout) + int64_t(m_receiveTimeout);
    // A GET stops waiting at the end of its headers, with the body still to come; a HEAD runs
    // until libcurl reports the transfer done.
    while (!m_done && !(m_headersDone && !m_head)) {
        if (!pump(100)) break;
        if (msSince(start) > limit) {
            m_status = kErrTimeout;
            close();
            return false;
        }
    }
    long code = 0;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_RESPONSE_CODE, &code);
    m_statusCode = static_cast<int>(code);
    curl_off_t cl = -1;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    m_contentLength = cl;
    // Tested before the curl result: a refusal makes the header callback fail, which would
    // otherwise be reported as the general 12031.
    if (m_redirectRefused) {
        m_status = StageStatus::HttpRedirectRefused;
        close();
        return false;
    }
    // An error that comes after a GET's headers is not reported here: bytes that arrived before it
    // can still be used, and read reports it after handing them out.
    if (m_done && m_curlResult != CURLE_OK && !(m_headersDone && !m_head)) {
        m_status = mapError(m_curlResult);
        return false;
    }
    // Any HTTP status counts as success for a HEAD, 404 and 407 included, so callers have to look
    // at getStatusCode.
    if (m_head) {
        m_status = 0;
        return true;
    }
    if (!HttpResponseCheck::accept(m_statusCode, m_headers, m_rangeAsked, m_position)) {
        m_status = StageStatus::HttpUnexpectedResponse;
        close();
        return false;
    }
    m_validated = true;
    m_status = 0;
    return true;
}

bool HTTPStreamImp::reconnect() {
    // A proxy may ask for credentials on the range request as well (a new
    // stream of a later block or a retry): the same source answers it.
    for (int round = 0; round < kMaxLoginRounds; ++round) {
        close();
        if (!openGet(false)) return false;
        seek(static_cast<int64_t>(m_position), 0);
        if (sendRequest(INT64_MAX)) {
            m_status = 0;
            return true;
        }
        // sendRequest may have closed the handles by now; m_statusCode outlives that, so a 407 can
        // still be recognised.
        if (m_statusCode != 407 || round + 1 == kMaxLoginRounds || !takeProxyLogin()) break;
    }
    close();
    return false;
}

// Runs one round of the transfer on the caller's thread, with onHeader and onData called from
// inside it. It returns false only when the multi handle fails, and the transfer is then marked
// done as well, so waiting loops end.
bool HTTPStreamImp::pump(int waitMs) {
    const uint64_t before = m_callbacks;
    int running = 0;
    if (curl_multi_perform(multiOf(m_multi), &running) != CURLM_OK) {
        finishTransfer(CURLE_RECV_ERROR);
        return false;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multiOf(m_multi), &queued))
        if (msg->msg == CURLMSG_DONE) finishTransfer(msg->data.result);
    // Wait for the socket only when this round brought nothing: after a pause
    // libcurl may hold data of its own that no socket event announces.
    if (!m_done && waitMs > 0 && m_callbacks == before) curl_multi_poll(multiOf(m_multi), nullptr, 0, waitMs, nullptr);
    return true;
}

void HTTPStreamImp::finishTransfer(int code) {
    m_done = true;
    m_curlResult = code;
}

bool HTTPStreamImp::isConnected() {
    if (m_options.networkUp && !m_options.networkUp(m_url)) {
        m_status = StageStatus::HttpNoNetwork;
        return false;
    }
    return true;
}

// Resolves a relative target against the URL that answered: from /a/b.pkg, "c.pkg" leads to
// /a/c.pkg on the same host. An empty result means the target could not be resolved, and onHeader
// refuses it.
std::string HTTPStreamImp::redirectTarget(const std::string& location) {
    char* effective = nullptr;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_EFFECTIVE_URL, &effective);
    CURLU* u = curl_url();
    std::string out;
    if (u && curl_url_set(u, CURLUPART_URL, effective ? effective : m_url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
        curl_free(text);
    }
    if (u) curl_url_cleanup(u);
    return out;
}

size_t HTTPStreamImp::onHeader(char* data, size_t size, size_t count, void* self) {
    HTTPStreamImp* s = static_cast<HTTPStreamImp*>(self);
    const size_t n = size * count;
    ++s->m_callbacks;
    const std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after a redirect or a 1xx): its headers replace the last.
        s->m_headers = line;
        s->m_headersDone = false;
        const size_t sp = line.find(' ');
        s->m_httpVersion = line.substr(0, sp);
        s->m_statusCode = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
        return n;
    }
    s->m_headers += line;
    if (s->m_statusCode >= 300 && s->m_statusCode < 400 && s->m_options.redirectAllowed && line.size() > 9 &&
        strncasecmp(line.c_str(), "location:", 9) == 0) {
        // Checked before libcurl follows it: a refused target is never asked.
        std::string value = line.substr(9);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        const std::string target = s->redirectTarget(value);
        if (target.empty() || !s->m_options.redirectAllowed(target)) {
            s->m_redirectRefused = true;
            return 0;  // ends the transfer
        }
    }
    if (line == "\r\n" || line == "\n") {
        const int code = s->m_statusCode;
        // With credentials, libcurl answers a proxy's 407 itself and sends
        // the request again: the answer to that one is final.
        const bool retriedByCurl = code == 407 && !s->m_options.proxyUser.empty();
        // A 1xx or 3xx block leaves the flag clear because another response is expected after it;
        // a 206 or a 404 sets it and lets sendRequest go on to its check.
        if (code >= 200 && (code < 300 || code >= 400) && !retriedByCurl) s->m_headersDone = true;
    }
    return n;
}

// Returning the pause code takes nothing: libcurl delivers the same bytes again after the resume.
// m_spill is not overwritten while it holds unread bytes.
size_t HTTPStreamImp::onData(char* data, size_t size, size_t count, void* self) {
    HTTPStreamImp* s = static_cast<HTTPStreamImp*>(self);
    const size_t n = size * count;
    ++s->m_callbacks;
    if (s->m_spillAt < s->m_spill.size()) {
        s->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // No buffer is set while sendRequest waits, so body bytes that arrive with the headers go
    // whole into m_spill for the first read.
    const size_t room = s->m_target ? s->m_targetCap - s->m_targetFill : 0;
    if (room == 0 && s->m_target) {
        s->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const size_t take = std::min(room, n);
    if (take > 0) {
        std::memcpy(s->m_target + s->m_targetFill, data, take);
        s->m_targetFill += take;
    }
    // With room for 100 bytes and 16384 delivered, 100 go to the buffer and 16284 wait here. All n
    // bytes are then accounted for; a smaller count would make libcurl end the transfer with a
    // write error.
    if (take < n) {
        s->m_spill.assign(data + take, data + n);
        s->m_spillAt = 0;
    }
    return n;
}

int32_t HTTPStreamImp::read(void* buffer, uint32_t size) {
    if (m_failPending) {
        m_failPending = false;
        m_status = m_pendingError;
        return -1;
    }
    if (!m_easy || !m_validated) {
        if (m_status == 0) m_status = kErrConnectionReset;
        return -1;
    }
    m_target = static_cast<uint8_t*>(buffer);
    m_targetCap = size;
    m_targetFill = 0;
    if (m_spillAt < m_spill.size()) {
        const size_t k = std::min(m_spill.size() - m_spillAt, m_targetCap);
        std::memcpy(m_target, m_spill.data() + m_spillAt, k);
        m_spillAt += k;
        m_targetFill = k;
        if (m_spillAt == m_spill.size()) {
            m_spill.clear();
            m_spillAt = 0;
        }
    }
    // The buffer must be in place by now, because resuming can call onData before it returns.
    if (m_paused && m_spill.empty() && m_targetFill < m_targetCap) {
        m_paused = false;
        curl_easy_pause(easyOf(m_easy), CURLPAUSE_CONT);
    }
    // The time-out runs from the last bytes received, not from the start of the read, so a slow
    // but steady download is not cut off.
    auto lastData = Clock::now();
    bool timedOut = false;
    while (m_targetFill < m_targetCap && !m_done) {
        const size_t before = m_targetFill;
        if (!pump(100)) break;
        if (m_targetFill > before) {
            lastData = Clock::now();
        } else if (msSince(lastData) > m_receiveTimeout) {
            timedOut = true;
            break;
        }
        if (m_paused && m_spill.empty() && m_targetFill < m_targetCap) {
            m_paused = false;
            curl_easy_pause(easyOf(m_easy), CURLPAUSE_CONT);
        }
    }
    const int32_t got = static_cast<int32_t>(m_targetFill);
    m_target = nullptr;
    m_targetCap = m_targetFill = 0;
    // Moves by what the caller receives, leaving out what still waits in m_spill. If the
    // connection drops 300 bytes after position 1000, this read returns 300, the next one -1, and
    // reconnect asks for "1300-".
    m_position += static_cast<uint64_t>(got);
    const bool failed = timedOut || (m_done && m_curlResult != CURLE_OK && m_spill.empty());
    if (failed) {
        const uint32_t error = timedOut ? kErrTimeout : mapError(m_curlResult);
        // Has to come before the lines below, because close clears m_failPending.
        if (timedOut) close();
        if (got > 0) {
            // These bytes are good: the failure is reported by the next read.
            m_failPending = true;
            m_pendingError = error;
            m_status = 0;
            return got;
        }
        m_status = error;
        return -1;
    }
    m_status = 0;
    return got;
}

int32_t HTTPStreamImp::readPayload(void* buffer, uint32_t size, bool strip) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (;;) {
        // Taken before read moves m_position; the payload's bounds are positions in the whole body
        // too, so the three can be compared.
        const uint64_t start = m_position;
        const int32_t n = read(buffer, size);
        if (n <= 0) return n;
        if (strip && !m_payloadHeaderDone) {
            // Set before the search, so only the first read is examined: its buffer must be large
            // enough to hold the header.
            m_payloadHeaderDone = true;
            SfxPayloadHeader h;
            if (!SfxPayloadHeader::find(out, static_cast<size_t>(n), &h)) {
                // No payload in this package: nothing of it is data, and the
                // download fails instead of retrying for ever.
                m_status = StageStatus::HttpNoPayload;
                return -1;
            }
            m_payloadStart = h.payloadOffset;
            m_payloadEnd = h.payloadOffset + h.payloadLength;
        }
        if (m_payloadEnd == 0) return 0;
        const uint64_t end = start + static_cast<uint64_t>(n);
        // With 1000 bytes read from 0 and a payload of 500 bytes at 300, lo is 300 and hi is 800:
        // 500 bytes move to the front and the other 500 are zeroed. m_position is then 1000, not
        // 500, since it counts bytes of the package.
        const uint64_t lo = std::max(start, m_payloadStart), hi = std::min(end, m_payloadEnd);
        if (hi > lo) {
            const size_t count = static_cast<size_t>(hi - lo);
            if (lo > start) std::memmove(out, out + (lo - start), count);
            std::memset(out + count, 0, static_cast<size_t>(n) - count);
            return static_cast<int32_t>(count);
        }
        if (start >= m_payloadEnd) return 0;
        // All of this read lies before the payload: read on.
    }
}

// A negative offset with origin 1 works through unsigned wrap-around: 1000 and -200 give 800.
// Other origins change nothing. A request already sent goes on delivering from where it was; only
// the next sendRequest uses the new position.
int HTTPStreamImp::seek(int64_t offset, int origin) {
    if (origin == 0) m_position = static_cast<uint64_t>(offset);
    else if (origin == 1) m_position += static_cast<uint64_t>(offset);
    return 0;
}

// After a range request this is the length of the part, not of the whole: from 4096 in a body of
// 10000 bytes it is 5904. It fails when the server announced no length.
int64_t HTTPStreamImp::getSize() {
    if (m_contentLength < 0) {
        m_status = kErrConnectionReset;
        return -1;
    }
    return m_contentLength;
}

// The text belongs to the easy handle, so it is copied out; after close the result is empty,
// unlike that of getRawHeaders.
std::string HTTPStreamImp::getContentType() {
    char* type = nullptr;
    if (m_easy) curl_easy_getinfo(easyOf(m_easy), CURLINFO_CONTENT_TYPE, &type);
    return type ? std::string(type) : std::string();
}

int64_t HTTPStreamImp::saveCheckpoint(void* buffer, unsigned* size) {
    const unsigned given = size ? *size : 0;
    if (size) *size = 24;
    if (buffer && given >= 24) {
        std::vector<uint8_t> b;
        BlobIo::put<uint32_t>(b, 24);
        BlobIo::put<uint32_t>(b, 0);
        // Bytes still waiting in m_spill are not counted, so a resumed stream asks the server for
        // them again.
        BlobIo::put<uint64_t>(b, m_position);
        BlobIo::put<uint64_t>(b, m_payloadEnd);
        std::memcpy(buffer, b.data(), 24);
    }
    return 24;
}

bool HTTPStreamImp::loadCheckpoint(const void* blob, unsigned size) {
    BlobIo::Reader r{static_cast<const uint8_t*>(blob), blob ? size : 0};
    if (r.get<uint32_t>() < 24) return false;
    r.get<uint32_t>();
    const uint64_t position = r.get<uint64_t>();
    const uint64_t payloadEnd = r.get<uint64_t>();
    if (!r.ok) return false;
    // Set only after the whole record has been read, so a refused record leaves the stream as it
    // was.
    m_position = position;
    m_payloadEnd = payloadEnd;
    m_payloadHeaderDone = payloadEnd != 0;
    return true;
}
