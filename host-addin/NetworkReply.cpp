/*
 * Carries one exchange from the owner's thread to a transfer thread and back. start() launches
 * run(), where libcurl's callbacks fill a Result that no other thread touches; run() then sets its
 * error and queues deliver() on the owner's thread, which copies it into the members and emits the
 * signals. The members therefore need no lock, provided that the request, body and proxy stay
 * unchanged until the thread is joined. Every start() makes a new abort flag, so a late result of
 * an aborted run is dropped even when another run has begun.
 */
#include "NetworkReply.h"

#include <curl/curl.h>

#include <QMetaObject>

struct NetworkReply::Result {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray reason;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    bool tooLong = false;
};

namespace {

// Borrowed pointers for the libcurl callbacks; run() keeps both targets alive until the transfer
// has returned.
struct Transfer {
    NetworkReply::Result* result;
    std::atomic<bool>* aborted;
};

// libcurl calls this once per header line. "HTTP/1.1 404 Not Found" gives status 404 and reason
// "Not Found"; "HTTP/2 200" has no second space and leaves the reason empty. Returning the full
// size tells libcurl to go on.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<Transfer*>(user)->result;
    QByteArray line(data, static_cast<int>(size * count));
    line = line.trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response (after a proxy's CONNECT answer or an interim one).
        result->headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        result->status = parts.size() > 1 ? parts[1].toInt() : 0;
        const int space = line.indexOf(' ', line.indexOf(' ') + 1);
        result->reason = space > 0 ? line.mid(space + 1) : QByteArray();
    } else if (const int colon = line.indexOf(':'); colon > 0) {
        result->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<Transfer*>(user)->result;
    const size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit: exactly 4194304 bytes are
    // accepted, one more ends the transfer.
    if (result->body.size() + static_cast<qint64>(bytes) > NetworkReply::MaxBodyBytes) {
        result->tooLong = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    result->body.append(data, static_cast<int>(bytes));
    return bytes;
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK; this is how the abort flag
// reaches a transfer in progress.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->aborted->load() ? 1 : 0;
}

// Codes without a case fall into two groups: 502 becomes UnknownServerError, 418 becomes
// UnknownContentError.
QNetworkReply::NetworkError httpError(int status) {
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// The write error caused by an overlong body is not listed, because run() tests tooLong before it
// asks here.
QNetworkReply::NetworkError transportError(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT: return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST: return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY: return QNetworkReply::ProxyNotFoundError;
    case CURLE_OPERATION_TIMEDOUT: return QNetworkReply::TimeoutError;
    case CURLE_ABORTED_BY_CALLBACK: return QNetworkReply::OperationCanceledError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return QNetworkReply::SslHandshakeFailedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return QNetworkReply::ProtocolUnknownError;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return QNetworkReply::RemoteHostClosedError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

}  // namespace

NetworkReply::NetworkReply(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data,
                           const NetworkProxy& proxy, const QString& caBundle, QObject* parent)
    : QObject(parent), m_request(request), m_verb(verb), m_data(data), m_proxy(proxy), m_caBundle(caBundle) {}

// run() uses this object's members, so the thread must end before they are destroyed. The join
// lasts until libcurl next calls onProgress or the transfer ends.
NetworkReply::~NetworkReply() {
    if (m_aborted) m_aborted->store(true);
    if (m_thread.joinable()) m_thread.join();
}

void NetworkReply::start(const NetworkProxy& proxy) {
    if (m_running) return;
    if (m_aborted) m_aborted->store(true);
    // The old thread must be joined before m_proxy changes, since run() reads it, and before
    // m_thread is assigned, since assigning over a joinable std::thread terminates the program.
    if (m_thread.joinable()) m_thread.join();
    m_proxy = proxy;
    m_running = true;
    m_done = false;
    m_error = QNetworkReply::NoError;
    m_errorString.clear();
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_body.clear();
    m_aborted = std::make_shared<std::atomic<bool>>(false);
    auto aborted = m_aborted;
    m_thread = std::thread([this, aborted] { run(aborted); });
}

// Emits finished() before returning and does not wait for the thread; the next start() or the
// destructor joins it.
void NetworkReply::abort() {
    if (!m_running) return;
    m_aborted->store(true);  // the thread ends at its next progress call; its result is dropped
    m_running = false;
    m_done = true;
    m_error = QNetworkReply::OperationCanceledError;
    m_errorString = QStringLiteral("Operation canceled");
    emit finished();
}

void NetworkReply::run(std::shared_ptr<std::atomic<bool>> aborted) {
    auto result = std::make_shared<Result>();
    Transfer transfer{result.get(), aborted.get()};
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    const QByteArray url = m_request.url.toUtf8();
    for (const auto& header : m_request.headers) headers = curl_slist_append(headers, (header.first + ": " + header.second).constData());
    // A header name with no value removes the Expect header that libcurl may add to larger bodies,
    // and with it the wait for a "100 Continue" answer.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress callback only with this option at 0; without it an abort would
    // not stop the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    const QByteArray ca = m_caBundle.toLocal8Bit();
    if (!ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    const QByteArray proxyUrl = m_proxy.isSet() ? ("http://" + m_proxy.host.toUtf8() + ':' + QByteArray::number(m_proxy.port))
                                                : QByteArray();
    const QByteArray proxyUser = m_proxy.user.toUtf8(), proxyPassword = m_proxy.password.toUtf8();
    if (!proxyUrl.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl.constData());
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        }
    }
    if (m_verb.compare("GET", Qt::CaseInsensitive) == 0) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // POSTFIELDS selects a POST with a body and CUSTOMREQUEST then replaces the verb, so a PUT
        // or DELETE sends m_data as well. libcurl does not copy this data, so m_data must stay as
        // it is during the transfer. The explicit size keeps zero bytes in the body from cutting
        // it short.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_data.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_data.size()));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    }
    char message[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(curl);
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // For an https URL the proxy refuses the CONNECT and libcurl reports a failed transfer, so the
    // 407 shows only in connectCode; for plain http it is the reply's own status. Both are tested
    // first, ahead of the general transport error, so that deliver() can offer a retry.
    if (connectCode == 407 || (code == CURLE_OK && result->status == 407)) {
        result->status = 407;
        result->error = QNetworkReply::ProxyAuthenticationRequiredError;
        result->errorString = QStringLiteral("Proxy requires authentication");
    } else if (result->tooLong) {
        result->error = QNetworkReply::UnknownContentError;
        result->errorString = QStringLiteral("The reply's body is longer than %1 bytes").arg(MaxBodyBytes);
    } else if (code != CURLE_OK) {
        result->error = transportError(code);
        result->errorString = QString::fromUtf8(message[0] ? message : curl_easy_strerror(code));
    } else if (result->status >= 400) {
        result->error = httpError(result->status);
        result->errorString = QStringLiteral("Error transferring %1 - server replied: %2")
                                  .arg(QString::fromUtf8(url), QString::fromUtf8(result->reason));
    }
    // This test saves a useless call; the one inside the queued call decides, because it runs on
    // the owner's thread and also sees an abort made while the result was waiting.
    if (aborted->load()) return;
    QMetaObject::invokeMethod(
        this, [this, result, aborted] {
            if (!aborted->load()) deliver(result);
        },
        Qt::QueuedConnection);
}

void NetworkReply::deliver(const std::shared_ptr<Result>& result) {
    if (!m_running) return;
    // Cleared first, because start() returns at once while m_running is set and the retry below
    // would be lost.
    m_running = false;
    if (result->error == QNetworkReply::ProxyAuthenticationRequiredError && !m_retried && m_proxyAuth) {
        // start() does not reset this flag, so a second 407 is reported as the result instead of
        // asking again.
        m_retried = true;
        NetworkProxy proxy = m_proxy;
        if (m_proxyAuth(proxy) && m_running == false) {
            start(proxy);
            return;
        }
    }
    m_done = true;
    m_error = result->error;
    m_errorString = result->errorString;
    m_status = result->status;
    m_reason = result->reason;
    m_headers = result->headers;
    m_body = result->body;
    // The body is announced before finished(), so a download can write it before the file is
    // closed and checked. An error reply's body is announced too.
    if (!m_body.isEmpty()) emit readyRead();
    emit finished();
}

QByteArray NetworkReply::rawHeader(const QByteArray& name) const { return m_headers.value(name.toLower()); }

bool NetworkReply::hasRawHeader(const QByteArray& name) const { return m_headers.contains(name.toLower()); }

// The swap empties m_body, so a second call returns an empty array.
QByteArray NetworkReply::readAll() {
    QByteArray out;
    out.swap(m_body);
    return out;
}
