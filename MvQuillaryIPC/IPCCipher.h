#pragma once

#include <QByteArray>

// Blowfish in CBC mode under the suite's fixed IPC key and vector
// (IPCSettings), without padding; the vector restarts for every call. The key
// schedule is computed once per process (OpenSSL's BF_set_key) and only read
// afterwards, so any thread may call at any time.
class IPCCipher {
public:
    static const int kBlockSize = 8;

    // Enciphers (encrypt true) or deciphers in into out (same size). False,
    // with out empty, when in's size is not a multiple of 8.
    static bool run(bool encrypt, const QByteArray& in, QByteArray& out);

    // CBC over the consecutive pieces of one text: the chaining block carries
    // from one call to the next, so the pieces run in order give what one
    // run of the whole gives. Starts from the suite's vector. One per text,
    // used by one thread at a time.
    class Chain {
    public:
        explicit Chain(bool encrypt);
        // size must be a multiple of kBlockSize; in and out may be the same
        // buffer (the work is then done in place).
        void run(const unsigned char* in, unsigned char* out, qsizetype size);

    private:
        bool m_encrypt;
        unsigned char m_vector[kBlockSize];
    };
};
