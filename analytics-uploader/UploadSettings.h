#pragma once

#include <cstdint>
#include <string>

// What one run of the uploader works with: the endpoint (the command line's
// -a, else the built-in address) and the limits of its transfers, read from
// the suite's settings (<ProgramData>/Melverin/Quillary/suite.ini) once at
// start. A missing or unusable value takes its default.
struct UploadSettings {
    std::string endpoint;          // where files are posted (HTTPS only)
    std::string caBundle;          // Network/TlsCABundle: TLS anchors; empty: the system's store
    long connectTimeoutMs = 30000; // Network/ConnectTimeoutMs
    long stallTimeoutMs = 60000;   // Network/TransferTimeoutMs: no data for that long ends a transfer
    long uploadTimeoutMs = 300000; // Analytics/UploadTimeoutMs: most one file's transfer may take
    std::int64_t maxFileBytes = 64LL << 20;     // Analytics/MaxFileBytes: larger files are kept, not sent
    std::int64_t maxResponseBytes = 1LL << 20;  // most of an answer's body read before the transfer ends

    // The built-in endpoint: https://<build's analytics host>/kxo/v1/analytics/upload.
    static std::string builtInEndpoint();
    // The settings with endpoint (the built-in one when empty).
    static UploadSettings load(const std::string& endpoint = std::string());
};
