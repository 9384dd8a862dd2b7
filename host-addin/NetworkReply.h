#pragma once

#include "NetworkProxy.h"
#include "NetworkRequest.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// One HTTP exchange run by libcurl on a thread of its own; its results are
// handed to the thread that owns the reply, where finished() is emitted.
// Errors use the numbers of QNetworkReply::NetworkError. The body is kept
// whole (chunked or not) up to MaxBodyBytes; a longer body ends the exchange
// with an error. HTTPS peers are checked against the CA bundle given (or the
// system's); only http and https are spoken, redirects are not followed.
class NetworkReply : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxBodyBytes = 4 * 1024 * 1024;
    struct Result;  // what the transfer thread hands back

    NetworkReply(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data, const NetworkProxy& proxy,
                 const QString& caBundle, QObject* parent = nullptr);
    // Aborts a running exchange and waits for its thread.
    ~NetworkReply() override;

    // Starts the exchange (again, with another proxy, for a retry).
    void start(const NetworkProxy& proxy);
    // Ends a running exchange at once with OperationCanceledError; finished() follows.
    void abort();

    bool isRunning() const { return m_running; }
    bool isFinished() const { return !m_running && m_done; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    int httpStatus() const { return m_status; }                // 0 when none came
    QByteArray reasonPhrase() const { return m_reason; }
    QByteArray rawHeader(const QByteArray& name) const;         // name in any case; empty when absent
    bool hasRawHeader(const QByteArray& name) const;
    QByteArray readAll();                                      // the body, handed out once
    const QString& url() const { return m_request.url; }
    const NetworkProxy& proxy() const { return m_proxy; }
    // Asked once, before finished(), when the proxy wants credentials: true
    // with a proxy that carries them sends the request again through it.
    void setProxyAuthenticationHandler(std::function<bool(NetworkProxy&)> handler) { m_proxyAuth = std::move(handler); }
    // True when the proxy refused the exchange for want of credentials (407).
    bool proxyAuthenticationRequired() const { return m_error == QNetworkReply::ProxyAuthenticationRequiredError; }

signals:
    void finished();
    void readyRead();
    void downloadProgress(qint64 done, qint64 total);

private:
    void run(std::shared_ptr<std::atomic<bool>> aborted);
    void deliver(const std::shared_ptr<Result>& result);

    NetworkRequest m_request;
    QByteArray m_verb, m_data;
    NetworkProxy m_proxy;
    QString m_caBundle;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_aborted;
    bool m_running = false;
    bool m_done = false;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;
    int m_status = 0;
    QByteArray m_reason;
    QMap<QByteArray, QByteArray> m_headers;  // names in lower case
    QByteArray m_body;
    std::function<bool(NetworkProxy&)> m_proxyAuth;
    bool m_retried = false;
};
