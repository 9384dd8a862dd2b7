/*
 * Sends HTTP requests through one owned QNetworkAccessManager, so a proxy set here serves the
 * requests started after it, and parseNetworkError consults that same proxy to decide who is to
 * blame for a failure. Credential prompts travel from the manager through
 * onProxyAuthenticationRequired to this class's own signal, and the answer goes back into the
 * authenticator. The two static checks open sockets of their own and ignore the manager's proxy.
 * Addresses and limits are read from SuiteConfig at each use, except the transfer time-out, which
 * is fixed at construction.
 */
#include "MvNetworkAccessMgr.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "network/NetworkState.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Text that is not a number and negative numbers fall back to builtIn, while 0 is kept: with
// builtIn 10000, "abc" and "-5" give 10000 and "0" gives 0.
int setting(const char* key, int builtIn) {
    bool ok = false;
    const int value = SuiteConfig::value(QLatin1String(key), builtIn).toInt(&ok);
    return ok && value >= 0 ? value : builtIn;
}

QUrl urlSetting(const char* key, const char* builtIn) {
    return QUrl(SuiteConfig::value(QLatin1String(key), QLatin1String(builtIn)).toString());
}

}  // namespace

MvNetworkAccessMgr::MvNetworkAccessMgr() : m_manager(new QNetworkAccessManager) {
    // A reply that stops moving data ends with an error instead of never.
    m_manager->setTransferTimeout(setting("Network/TransferTimeoutMs", 60000));
    connectRelay();
}

// The manager was created without a parent, so nothing else frees it.
MvNetworkAccessMgr::~MvNetworkAccessMgr() { delete m_manager; }

void MvNetworkAccessMgr::connectRelay() {
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &MvNetworkAccessMgr::onProxyAuthenticationRequired);
}

QNetworkReply* MvNetworkAccessMgr::get(const QNetworkRequest& request) { return m_manager->get(request); }

QNetworkReply* MvNetworkAccessMgr::post(const QNetworkRequest& request, const QByteArray& body) {
    return m_manager->post(request, body);
}

void MvNetworkAccessMgr::setProxy(const ProxyInfo& info) {
    if (info.proxyType != 0)
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, info.hostName, quint16(info.port), info.userName,
                                          info.password));
    else
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void MvNetworkAccessMgr::setProxy(const QNetworkProxy& proxy) { m_manager->setProxy(proxy); }

QNetworkProxy MvNetworkAccessMgr::proxy() const { return m_manager->proxy(); }

QNetworkReply::NetworkError MvNetworkAccessMgr::testProxy() {
    connectRelay();
    QNetworkReply* reply = m_manager->get(QNetworkRequest(urlSetting("Network/HomePageUrl", "http://www.melverin.example/")));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so entering the loop then
    // would never return.
    if (!reply->isFinished()) loop.exec();
    const QNetworkReply::NetworkError error = reply->error();
    // The error is read first; deletion waits for the event loop because the reply may still be
    // inside its own signal handling.
    reply->deleteLater();
    return error;
}

// The proxy under test stays set on the manager afterwards, whatever the result.
QNetworkReply::NetworkError MvNetworkAccessMgr::testProxy(const QNetworkProxy& proxy) {
    setProxy(proxy);
    return testProxy();
}

bool MvNetworkAccessMgr::IsNetworkConnected() {
    // The machine's own state: an interface on a network with a route out.
    if (!NetworkState::isConnected()) return false;
    // An address to reach as well, when an administrator names one.
    const QString probe = SuiteConfig::value(QStringLiteral("Network/ConnectivityCheckUrl"), QString()).toString();
    if (probe.isEmpty()) return true;
    const QUrl url(probe);
    // Text without a scheme, such as "server", parses as a path with no host and counts as
    // unreachable.
    if (!url.isValid() || url.host().isEmpty()) return false;
    QTcpSocket socket;
    // Overrides any application-wide proxy, so the result speaks for the direct route.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(url.host(), quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
    // Blocks the calling thread for up to the time-out.
    const bool connected = socket.waitForConnected(setting("Network/ConnectTimeoutMs", 10000));
    socket.abort();
    return connected;
}

bool MvNetworkAccessMgr::InitialSSLContext() {
    QYLOG(INFO, QStringLiteral("MvNetworkAccessMgr::InitialSSLContext"));
    if (!QSslSocket::supportsSsl()) {
        QYLOG(ERROR, QStringLiteral("MvQuillaryUtil::InitialSSLContext InternetOpen error"));
        return false;
    }
    const QUrl url = urlSetting("Network/WarmUpUrl", "https://quillary-updates.melverin.example:443");
    QSslSocket socket;
    socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    if (!socket.waitForEncrypted(setting("Network/ConnectTimeoutMs", 10000))) {
        QYLOG(ERROR, QStringLiteral("MvQuillaryUtil::InitialSSLContext InternetOpenUrl error with error %1")
                         .arg(int(socket.error())));
        return false;
    }
    // Only the handshake matters; no request is sent over this connection.
    socket.disconnectFromHost();
    return true;
}

// The listed HTTP statuses win over the error code, so 503 is ErrorServer even behind a proxy.
// Status 404 is not among them: it is judged by the error code, where flag picks the result.
int MvNetworkAccessMgr::parseNetworkError(QNetworkReply::NetworkError error, int httpStatus, bool flag) const {
    if (httpStatus == 400 || httpStatus == 403 || httpStatus == 408 || httpStatus == 500 || httpStatus == 503)
        return ErrorServer;
    // Read when the error is mapped, not when the request began, so changing the proxy in between
    // changes the answer.
    const bool httpProxy = m_manager->proxy().type() == QNetworkProxy::HttpProxy;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
        // Behind an HTTP proxy the connection that was refused or closed is the one to the proxy.
        return httpProxy ? ErrorProxy : ErrorNetwork;
    case QNetworkReply::HostNotFoundError:
        return httpProxy ? ErrorProxyNotFound : ErrorNetwork;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return ErrorProxy;
    case QNetworkReply::ProxyConnectionClosedError:
        return ErrorProxyClosed;
    case QNetworkReply::ProxyNotFoundError:
        return ErrorProxyNotFound;
    case QNetworkReply::ContentOperationNotPermittedError:
        return ErrorNotPermitted;
    case QNetworkReply::ContentNotFoundError:
        return flag ? ErrorContentNotFound : ErrorServer;
    // NoError ends here too, so call this for failed replies only.
    default:
        return ErrorNetwork;
    }
}

void MvNetworkAccessMgr::onProxyAuthenticationRequired(const QNetworkProxy&, QAuthenticator* authenticator) {
    ProxyInfo info;
    bool ok = false;
    // info and ok are locals passed by reference, so receivers must fill them before emit returns.
    emit proxyAuthenticationRequired(info, ok);
    if (ok) {
        authenticator->setUser(info.userName);
        authenticator->setPassword(info.password);
        return;
    }
    disconnect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
               &MvNetworkAccessMgr::onProxyAuthenticationRequired);
}
