#pragma once

#include <QString>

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
};
