#pragma once

#include "ProxyInfo.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

class QAuthenticator;
class QNetworkAccessManager;

// The service's HTTP entry point: owns a QNetworkAccessManager, starts GET and
// POST requests on it, applies a ProxyInfo, relays proxy-authentication
// prompts to its owner, tests a proxy, checks connectivity and maps network
// failures to the service's error codes. Belongs to the thread that made it.
//
// Suite settings (SuiteConfig) read here:
//   Network/HomePageUrl          page fetched by testProxy (plain HTTP)
//   Network/WarmUpUrl            HTTPS address of the update service for InitialSSLContext
//   Network/ConnectivityCheckUrl optional address IsNetworkConnected must also
//                                reach (default empty: the local check alone)
//   Network/ConnectTimeoutMs     time-out of those two checks (default 10000)
//   Network/TransferTimeoutMs    a reply that moves no data for this long is
//                                aborted (default 60000; 0: never)
class MvNetworkAccessMgr : public QObject {
    Q_OBJECT
public:
    // Service error codes of parseNetworkError. Values reach peers: never renumber.
    static constexpr int ErrorProxy = 0x70000005;           // proxy refused, timed out, wants authentication, failed
    static constexpr int ErrorProxyNotFound = 0x70000006;   // proxy (or, behind a proxy, the host) not found
    static constexpr int ErrorProxyClosed = 0x70000007;     // the proxy closed the connection
    static constexpr int ErrorNetwork = 0x70000009;         // every other network failure
    static constexpr int ErrorContentNotFound = 0x70000010; // content not found, when the caller asks for it
    static constexpr int ErrorNotPermitted = 0x70000011;    // content operation not permitted
    static constexpr int ErrorServer = 0x70000012;          // HTTP 400, 403, 408, 500, 503; content not found otherwise

    MvNetworkAccessMgr();
    ~MvNetworkAccessMgr() override;
    MvNetworkAccessMgr(const MvNetworkAccessMgr&) = delete;
    MvNetworkAccessMgr& operator=(const MvNetworkAccessMgr&) = delete;

    // Start a request; the caller owns and deletes the reply. Failures arrive on the reply.
    QNetworkReply* get(const QNetworkRequest& request);
    QNetworkReply* post(const QNetworkRequest& request, const QByteArray& body);

    // A non-zero proxy type sets an HTTP proxy with the record's host, port
    // and credentials; type 0 sets no proxy at all (no system proxy is consulted).
    void setProxy(const ProxyInfo& info);
    void setProxy(const QNetworkProxy& proxy);
    // The proxy currently set on the owned manager.
    QNetworkProxy proxy() const;

    // Reconnects the credential relay, fetches the home page through the
    // current proxy in a nested event loop and returns the reply's error
    // (NoError when the page arrived).
    QNetworkReply::NetworkError testProxy();
    QNetworkReply::NetworkError testProxy(const QNetworkProxy& proxy);

    // True when the machine is on a network (NetworkState: an interface up
    // with an address and a route out; nothing is sent) and, when the
    // setting Network/ConnectivityCheckUrl names an address, a connection to
    // it can be opened as well.
    static bool IsNetworkConnected();
    // Opens (and closes) a TLS connection to the update service; false when
    // the handshake fails. Logs the failure at ERROR.
    static bool InitialSSLContext();

    // Maps a reply's error and HTTP status (-1 or 0 when there is none) to a
    // service error code; flag selects ErrorContentNotFound for a missing page.
    int parseNetworkError(QNetworkReply::NetworkError error, int httpStatus, bool flag) const;

signals:
    // Emitted when the proxy asks for credentials; receivers (called
    // synchronously) fill userName and password and set ok to true.
    void proxyAuthenticationRequired(ProxyInfo& proxyInfo, bool& ok);

public slots:
    // Relays the manager's prompt. A prompt left unanswered disconnects the
    // relay: the request fails, and later prompts of this manager are not
    // relayed until testProxy is called.
    void onProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private:
    void connectRelay();

    QNetworkAccessManager* m_manager;
};
