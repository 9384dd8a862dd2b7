#include "IPCCipher.h"

#include "IPCSettings.h"

// The low-level Blowfish interface is deprecated in OpenSSL 3 in favour of
// EVP, which serves Blowfish only through the legacy provider; the low-level
// calls need no provider.
#define OPENSSL_API_COMPAT 0x10101000L
#include <openssl/blowfish.h>

#include <cstring>

namespace {

const BF_KEY& keySchedule() {
    // A function-local static: its first fill is safe when two threads pack
    // at the same moment.
    static const BF_KEY schedule = [] {
        BF_KEY key;
        const QByteArray& bytes = IPCSettings::blowfishKey();
        BF_set_key(&key, static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()));
        return key;
    }();
    return schedule;
}

inline quint32 loadBigEndian(const unsigned char* p) {
    return static_cast<quint32>(p[0]) << 24 | static_cast<quint32>(p[1]) << 16 | static_cast<quint32>(p[2]) << 8 |
           static_cast<quint32>(p[3]);
}

inline void storeBigEndian(unsigned char* p, quint32 value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Indexing each S-box through its own pointer by a byte lets the compiler
// fold the box's offset into the load.
inline quint32 roundFunction(const BF_LONG* s, quint32 x) {
    return ((s[x >> 24] + s[0x100 + static_cast<quint8>(x >> 16)]) ^ s[0x200 + static_cast<quint8>(x >> 8)]) +
           s[0x300 + static_cast<quint8>(x)];
}

// Deciphers Lanes consecutive blocks at once and applies CBC's chaining:
// (chainLeft, chainRight) is the cipher block before the first one (or the
// vector) and becomes the last cipher block of this group. Every input word is
// read before any output is stored, so out may be in. Enciphering in CBC mode
// is serial, block after block, but deciphering is not: the blocks are
// independent, and running several side by side keeps the processor busy
// while each round waits for its table lookups. This is the standard
// decryption of the OpenSSL key schedule; the tests compare it with
// BF_cbc_encrypt.
template <int Lanes>
void decipherBlocks(const BF_KEY& key, const unsigned char* in, quint32& chainLeft, quint32& chainRight,
                    unsigned char* out) {
    quint32 left[Lanes];
    quint32 right[Lanes];
    quint32 cipherLeft[Lanes];
    quint32 cipherRight[Lanes];
#pragma GCC unroll 8
    for (int lane = 0; lane < Lanes; ++lane) {
        left[lane] = cipherLeft[lane] = loadBigEndian(in + 8 * lane);
        right[lane] = cipherRight[lane] = loadBigEndian(in + 8 * lane + 4);
    }
#pragma GCC unroll 8
    for (int i = BF_ROUNDS + 1; i > 1; i -= 2) {
#pragma GCC unroll 8
        for (int lane = 0; lane < Lanes; ++lane) {
            left[lane] ^= key.P[i];
            right[lane] ^= roundFunction(key.S, left[lane]);
        }
#pragma GCC unroll 8
        for (int lane = 0; lane < Lanes; ++lane) {
            right[lane] ^= key.P[i - 1];
            left[lane] ^= roundFunction(key.S, right[lane]);
        }
    }
#pragma GCC unroll 8
    for (int lane = 0; lane < Lanes; ++lane) {
        const quint32 chainL = lane == 0 ? chainLeft : cipherLeft[lane - 1];
        const quint32 chainR = lane == 0 ? chainRight : cipherRight[lane - 1];
        storeBigEndian(out + 8 * lane, (right[lane] ^ key.P[0]) ^ chainL);
        storeBigEndian(out + 8 * lane + 4, (left[lane] ^ key.P[1]) ^ chainR);
    }
    chainLeft = cipherLeft[Lanes - 1];
    chainRight = cipherRight[Lanes - 1];
}

// vector: the chaining block before in (updated to in's last block).
void decipherCbc(const unsigned char* in, unsigned char* out, qsizetype size, unsigned char* vector) {
    const BF_KEY& key = keySchedule();
    quint32 chainLeft = loadBigEndian(vector);
    quint32 chainRight = loadBigEndian(vector + 4);
    const int lanes = 8;
    qsizetype at = 0;
    for (; at + lanes * IPCCipher::kBlockSize <= size; at += lanes * IPCCipher::kBlockSize)
        decipherBlocks<lanes>(key, in + at, chainLeft, chainRight, out + at);
    for (; at < size; at += IPCCipher::kBlockSize) decipherBlocks<1>(key, in + at, chainLeft, chainRight, out + at);
    storeBigEndian(vector, chainLeft);
    storeBigEndian(vector + 4, chainRight);
}

// vector: the chaining block before in (BF_cbc_encrypt leaves the last cipher
// block there). Works in place.
void encipherCbc(const unsigned char* in, unsigned char* out, qsizetype size, unsigned char* vector) {
    BF_cbc_encrypt(in, out, static_cast<long>(size), &keySchedule(), vector, BF_ENCRYPT);
}

}  // namespace

IPCCipher::Chain::Chain(bool encrypt) : m_encrypt(encrypt) {
    memcpy(m_vector, IPCSettings::blowfishVector().constData(), sizeof(m_vector));
}

void IPCCipher::Chain::run(const unsigned char* in, unsigned char* out, qsizetype size) {
    if (size <= 0) return;
    if (m_encrypt)
        encipherCbc(in, out, size, m_vector);
    else
        decipherCbc(in, out, size, m_vector);
}

bool IPCCipher::run(bool encrypt, const QByteArray& in, QByteArray& out) {
    out.clear();
    if (in.size() % kBlockSize != 0) return false;
    if (in.isEmpty()) return true;
    QByteArray result(in.size(), Qt::Uninitialized);
    Chain(encrypt).run(reinterpret_cast<const unsigned char*>(in.constData()),
                       reinterpret_cast<unsigned char*>(result.data()), in.size());
    out = result;
    return true;
}
