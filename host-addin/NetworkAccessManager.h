#pragma once

#include "NetworkProxy.h"
#include "NetworkReply.h"

#include <QObject>

// Sends requests as NetworkReply objects through the proxy set with setProxy
// or, when none is set, the one the system's proxy configuration names for
// the URL (ProxyDiscovery). When a proxy refuses a request for want of
// credentials, ProxyAuthenticationRequired asks the user once for that
// request and, when confirmed, sends it again. Confirmed credentials are
// kept for that proxy (host and port) for every later request of the add-in
// in this process; they are the add-in's own and change no other part of
// the application. They are never written anywhere.
class NetworkAccessManager : public QObject {
    Q_OBJECT
public:
    // Asks for proxy credentials; true with user and password filled in.
    using Prompt = bool (*)(const NetworkProxy& proxy, QString& user, QString& password);

    explicit NetworkAccessManager(QObject* parent = nullptr);

    void setProxy(const NetworkProxy& proxy) { m_proxy = proxy; }
    const NetworkProxy& proxy() const { return m_proxy; }
    void setCaBundle(const QString& file) { m_caBundle = file; }
    // The prompt used by ProxyAuthenticationRequired (default: the host's credential dialog).
    static void setPrompt(Prompt prompt);

    // Starts request with verb (GET or any other, with data); the caller owns the reply.
    NetworkReply* send(const NetworkRequest& request, const QByteArray& verb, const QByteArray& data);

public slots:
    // Prompts for the proxy's credentials; true when the user gave them.
    bool ProxyAuthenticationRequired(const NetworkProxy& proxy);

private:
    NetworkProxy m_proxy;
    QString m_caBundle;
};
