#pragma once

#include <QByteArray>

// Blowfish in CBC mode under the suite's fixed IPC key and vector
// (IPCSettings), without padding; the vector restarts for every call. The key
// schedule is computed once per process (OpenSSL's BF_set_key) and only read
// afterwards, so any thread may call at any time.
class IPCCipher {
public:
    // Enciphers (encrypt true) or deciphers in into out (same size). False,
    // with out empty, when in's size is not a multiple of 8.
    static bool run(bool encrypt, const QByteArray& in, QByteArray& out);

    static const int kBlockSize = 8;
};
