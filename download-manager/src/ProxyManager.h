#pragma once

#include "ProxyInfo.h"

#include <QString>

// One mlvnGetProxyInfo call: discovers the proxies for the URL, probes each
// with a HEAD request through it, and settles the credentials.
class ProxyManager {
public:
    // Prompts allowed in one call: a refused password is asked again this
    // many times at most, never in a loop.
    static constexpr int kMaxPrompts = 3;

    ProxyManager(mlvnCredentialPrompt prompt, void* context) : m_prompt(prompt), m_context(context) {}
    int getProxyInfo(const mlvnProxyRequest& request, mlvnProxyResult& result);

    // "host:port" (or "[v6]:port", or a bare host) into its parts.
    static void splitEntry(const QString& entry, uint16_t defaultPort, QString& host, QString& port);

private:
    struct Probe {
        long status = 0;
        uint32_t schemes = 0;  // of Proxy-Authenticate: 1 Basic, 2 Digest, 4 NTLM or Negotiate
    };
    int discoverAndCheck(const mlvnProxyRequest& request, mlvnProxyResult& result);
    Probe head(const QString& url, const QString& proxy, const QString& user, const QString& password);
    int check(const mlvnProxyRequest& request, const QString& host, const QString& port, QString& user,
              QString& password, uint32_t& scheme);

    mlvnCredentialPrompt m_prompt;
    void* m_context;
};
