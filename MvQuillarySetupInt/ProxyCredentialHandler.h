#pragma once

#include "ProxyInfo.h"

#include <QString>

#include <cstdint>

// Checks that a user's proxy lets the install program through to the
// vendor's update-delivery server with the given credentials (HTTP HEAD of
// the probe address through the proxy, libcurl), and keeps credentials that
// worked for the user.
//
// A proxy answers "through" only with a success (2xx; for an HTTPS
// probe, the tunnel's 2xx) and "asks for credentials" only with 407; any
// other answer, or none, is a failure. Every exchange ends within
// kTimeoutMs; only "http://" and "https://" probe addresses are used.
class ProxyCredentialHandler {
public:
    // Results of verifyCredentials.
    enum Result { AuthenticationRequired = 0, NetworkFailure = 1, Accepted = 2, UnsupportedScheme = 3 };
    // Authentication scheme bits.
    enum Scheme : std::uint32_t { Basic = 1, NTLM = 2, Passport = 4, Digest = 8, Negotiate = 16 };
    // Credential types of storeCredentials.
    enum CredentialType { Generic = 1, DomainPassword = 2 };
    static const int kAttempts = 5;
    static const int kTimeoutMs = 30000;

    explicit ProxyCredentialHandler(const QString& probeUrl);

    // The proxy's answer to the probe (see the table of results); scheme
    // starts as the scheme to try and receives the one chosen.
    int verifyCredentials(const ProxyInfo& proxyInfo, std::uint32_t& scheme);
    // Keeps user name and password for the proxy host, protected for the
    // calling account, in a file of its own (mode 0600) in the user's data
    // folder. False when the host or both credentials are empty, or the
    // write fails.
    static bool storeCredentials(const ProxyInfo& proxyInfo, int credentialType);
    // The credentials kept for host; false when none are. Only a regular
    // file of the calling account of at most 64 KiB is read, through one
    // descriptor opened without following a link and without blocking: a
    // link, FIFO, another account's file or a larger file in its place is
    // refused (logged at WARN).
    static bool loadCredentials(const QString& host, QString& userName, QString& password);
    // "host" or "host:port" (port above 0); empty when host is not a plain
    // host name or address.
    static QString proxyName(const ProxyInfo& proxyInfo);
    // The scheme chosen from the offered bits: NTLM for Negotiate or NTLM,
    // else Digest, else Basic, else 0.
    static std::uint32_t chooseAuthScheme(std::uint32_t offered);
    // The file that keeps the credentials of host.
    static QString credentialFile(const QString& host);

private:
    QString m_probeUrl;
};
