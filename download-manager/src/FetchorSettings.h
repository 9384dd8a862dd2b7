#pragma once

#include <QString>

#include <string>

// Settings of the download-manager library, read from the suite's shared
// settings file <common application data>/Melverin/Quillary/suite.ini; an
// absent key gives its built-in default. Read on every call.
class FetchorSettings {
public:
    // Download/MakerDomain: the domain whose hosts (and "localhost") requests
    // may fetch from. Default "melverin.com".
    static QString makerDomain();
    // Network/ConnectTimeoutMs: time-out of the pre-flight connection.
    static int connectTimeoutMs();
    // Download/PeerClientPort: the port of the peer-assisted client's local
    // address on 127.0.0.1. Default 9421.
    static int peerClientPort();
    // The peer-client address before a block's URL:
    // "http://127.0.0.1:<port>/api?function=serveFile&cid=0&url=".
    static std::wstring peerClientPrefix();
    // Download/PeerInstallerTimeoutSec: how long the peer client's installer
    // may run before it is killed. Default 600.
    static int peerInstallerTimeoutMs();
    // Trust/CABundle: the trust anchors (PEM) a signed program must chain
    // to, shared with the rest of the suite. Default
    // <common application data>/Melverin/Quillary/trust/ca.pem.
    static QString trustAnchors();
};
