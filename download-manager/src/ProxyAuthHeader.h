#pragma once

#include <QByteArray>

#include <cstdint>

// The authentication schemes a proxy offers in its 407 answer.
class ProxyAuthHeader {
public:
    // Scheme bits of one header line: 1 Basic, 2 Digest, 4 NTLM or Negotiate
    // for a "Proxy-Authenticate:" line (any case) naming one; 0 otherwise.
    static uint32_t schemes(const QByteArray& line);
    // The scheme tried among offered bits: NTLM/Negotiate, then Digest, then Basic.
    static uint32_t chosen(uint32_t schemes);
};
