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

inline quint32 roundFunction(const BF_KEY& key, quint32 x) {
    return ((key.S[x >> 24] + key.S[0x100 + ((x >> 16) & 0xff)]) ^ key.S[0x200 + ((x >> 8) & 0xff)]) +
           key.S[0x300 + (x & 0xff)];
}

// Deciphers Lanes consecutive blocks at once and applies CBC's chaining:
// previous points at the cipher block before the first one (or the vector).
// Enciphering in CBC mode is serial, block after block, but deciphering is
// not: the blocks are independent, and running several side by side keeps the
// processor busy while each round waits for its table lookups. This is the
// standard decryption of the OpenSSL key schedule; the tests compare it with
// BF_cbc_encrypt.
template <int Lanes>
void decipherBlocks(const BF_KEY& key, const unsigned char* in, const unsigned char* previous, unsigned char* out) {
    quint32 left[Lanes];
    quint32 right[Lanes];
#pragma GCC unroll 8
    for (int lane = 0; lane < Lanes; ++lane) {
        left[lane] = loadBigEndian(in + 8 * lane);
        right[lane] = loadBigEndian(in + 8 * lane + 4);
    }
#pragma GCC unroll 8
    for (int i = BF_ROUNDS + 1; i > 1; i -= 2) {
#pragma GCC unroll 8
        for (int lane = 0; lane < Lanes; ++lane) {
            left[lane] ^= key.P[i];
            right[lane] ^= roundFunction(key, left[lane]);
        }
#pragma GCC unroll 8
        for (int lane = 0; lane < Lanes; ++lane) {
            right[lane] ^= key.P[i - 1];
            left[lane] ^= roundFunction(key, right[lane]);
        }
    }
#pragma GCC unroll 8
    for (int lane = 0; lane < Lanes; ++lane) {
        const unsigned char* chain = lane == 0 ? previous : in + 8 * (lane - 1);
        storeBigEndian(out + 8 * lane, (right[lane] ^ key.P[0]) ^ loadBigEndian(chain));
        storeBigEndian(out + 8 * lane + 4, (left[lane] ^ key.P[1]) ^ loadBigEndian(chain + 4));
    }
}

void decipherCbc(const unsigned char* in, unsigned char* out, qsizetype size) {
    const BF_KEY& key = keySchedule();
    const auto* vector = reinterpret_cast<const unsigned char*>(IPCSettings::blowfishVector().constData());
    const int lanes = 4;
    qsizetype at = 0;
    for (; at + lanes * IPCCipher::kBlockSize <= size; at += lanes * IPCCipher::kBlockSize)
        decipherBlocks<lanes>(key, in + at, at == 0 ? vector : in + at - IPCCipher::kBlockSize, out + at);
    for (; at < size; at += IPCCipher::kBlockSize)
        decipherBlocks<1>(key, in + at, at == 0 ? vector : in + at - IPCCipher::kBlockSize, out + at);
}

void encipherCbc(const unsigned char* in, unsigned char* out, qsizetype size) {
    unsigned char vector[IPCCipher::kBlockSize];
    memcpy(vector, IPCSettings::blowfishVector().constData(), sizeof(vector));
    BF_cbc_encrypt(in, out, static_cast<long>(size), &keySchedule(), vector, BF_ENCRYPT);
}

}  // namespace

bool IPCCipher::run(bool encrypt, const QByteArray& in, QByteArray& out) {
    out.clear();
    if (in.size() % kBlockSize != 0) return false;
    if (in.isEmpty()) return true;
    QByteArray result(in.size(), Qt::Uninitialized);
    const auto* source = reinterpret_cast<const unsigned char*>(in.constData());
    auto* dest = reinterpret_cast<unsigned char*>(result.data());
    if (encrypt)
        encipherCbc(source, dest, in.size());
    else
        decipherCbc(source, dest, in.size());
    out = result;
    return true;
}
