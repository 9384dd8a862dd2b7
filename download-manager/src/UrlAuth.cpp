#include "UrlAuth.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

extern "C" MVFETCHOR_API const char url_auth_version[] = "1.1.3";

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

bool update(EVP_MD_CTX* ctx, const void* data, size_t size) { return EVP_DigestUpdate(ctx, data, size) == 1; }

// D1 = MD5(expiry low 32 bits LE, path, extra, key); D2 = MD5(key, D1).
int makeDigest(const char* path, uint64_t expiry, const char* key, const char* extra, unsigned char out[16]) {
    const uint32_t low = static_cast<uint32_t>(expiry);
    const unsigned char expiryBytes[4] = {static_cast<unsigned char>(low), static_cast<unsigned char>(low >> 8),
                                          static_cast<unsigned char>(low >> 16), static_cast<unsigned char>(low >> 24)};
    Digest first(EVP_MD_CTX_new());
    if (!first || EVP_DigestInit_ex(first.get(), EVP_md5(), nullptr) != 1) return -8;
    if (!update(first.get(), expiryBytes, sizeof expiryBytes)) return -9;
    if (!update(first.get(), path, std::strlen(path))) return -10;
    if (extra && !update(first.get(), extra, std::strlen(extra))) return -11;
    if (!update(first.get(), key, std::strlen(key))) return -12;
    unsigned char d1[EVP_MAX_MD_SIZE];
    unsigned int d1Size = 0;
    if (EVP_DigestFinal_ex(first.get(), d1, &d1Size) != 1 || d1Size != 16) return -13;

    Digest second(EVP_MD_CTX_new());
    if (!second || EVP_DigestInit_ex(second.get(), EVP_md5(), nullptr) != 1) return -14;
    if (!update(second.get(), key, std::strlen(key))) return -15;
    if (!update(second.get(), d1, 16)) return -16;
    unsigned int d2Size = 0;
    unsigned char d2[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(second.get(), d2, &d2Size) != 1 || d2Size != 16) return -17;
    std::memcpy(out, d2, 16);
    return 0;
}

}  // namespace

extern "C" MVFETCHOR_API int urlauth_gen_token(const char* path, uint64_t start, uint64_t window, const char* key,
                                               const char* extra, uint64_t* expiry, char** token) {
    if (!path) return -1;
    if (!*path) return -2;
    if (!key) return -3;
    if (!*key) return -4;
    if (!token) return -6;
    const uint64_t begin = start ? start : static_cast<uint64_t>(std::time(nullptr));
    const uint64_t end = begin + window;
    if (expiry) *expiry = end;

    const bool allocated = *token == nullptr;
    if (allocated) {
        *token = static_cast<char*>(std::malloc(33));
        if (!*token) return -6;
    }
    unsigned char digest[16];
    const int result = makeDigest(path, end, key, extra, digest);
    if (result != 0) {
        if (allocated) {
            std::free(*token);
            *token = nullptr;
        }
        return result;
    }
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        (*token)[2 * i] = hex[digest[i] >> 4];
        (*token)[2 * i + 1] = hex[digest[i] & 15];
    }
    (*token)[32] = '\0';
    return 0;
}

extern "C" MVFETCHOR_API int urlauth_gen_URL(const char* url, uint64_t start, uint64_t window, const char* key,
                                             const char* extra, const char* paramName, uint64_t* expiry,
                                             char** result) {
    uint64_t end = 0;
    char* token = nullptr;
    const int made = urlauth_gen_token(url, start, window, key, extra, &end, &token);
    if (made != 0) return made;
    if (expiry) *expiry = end;
    const char* name = paramName ? paramName : "__gda__";
    const size_t nameLength = std::strlen(name);
    if (nameLength < 5 || nameLength > 12 || !result) {
        std::free(token);
        return -101;
    }
    const char* separator = std::strchr(url, '?') ? "&" : "?";
    char tail[64];
    std::snprintf(tail, sizeof tail, "=%llu_%s", static_cast<unsigned long long>(end), token);
    std::free(token);
    const size_t size = std::strlen(url) + 1 + nameLength + std::strlen(tail) + 1;
    if (!*result) {
        *result = static_cast<char*>(std::malloc(size));
        if (!*result) return -6;
    }
    std::snprintf(*result, size, "%s%s%s%s", url, separator, name, tail);
    return 0;
}
