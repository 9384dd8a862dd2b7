#include "dataprotection/DataProtection.h"

#include "dataprotection/ProtectionKey.h"
#include "roots/KnownFolders.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Blob: magic "QYDP", format version 1, key identifier (8), nonce (12),
// ciphertext, tag (16). The header and the entropy are authenticated.
const QByteArray kMagic = QByteArrayLiteral("QYDP");
const char kVersion = 1;
const int kHeaderSize = 4 + 1 + ProtectionKey::kIdSize;
const int kNonceSize = 12;
const int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool failWith(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

bool addAad(EVP_CIPHER_CTX* ctx, const QByteArray& header, const QByteArray& entropy) {
    int ignored = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &ignored, reinterpret_cast<const unsigned char*>(header.constData()),
                         header.size()) != 1)
        return false;
    if (entropy.isEmpty()) return true;
    return EVP_CipherUpdate(ctx, nullptr, &ignored, reinterpret_cast<const unsigned char*>(entropy.constData()),
                            entropy.size()) == 1;
}

}  // namespace

QString DataProtection::keyFilePath(Scope scope) {
    return scope == Scope::CurrentUser
               ? KnownFolders::userAppData() + QStringLiteral("/quillary/protection.key")
               : KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/machine.key");
}

bool DataProtection::protect(const QByteArray& plain, const QByteArray& entropy, QByteArray& blob, Scope scope,
                             QString* error) {
    blob.clear();
    ProtectionKey key;
    QString keyError;
    if (!ProtectionKey::loadOrCreate(keyFilePath(scope), key, &keyError)) return failWith(error, keyError);

    QByteArray header = kMagic;
    header.append(kVersion);
    header.append(key.id());
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1)
        return failWith(error, QStringLiteral("DataProtection::protect: no random nonce"));

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(header + nonce + QByteArray(plain.size() + kTagSize, Qt::Uninitialized));
    auto* cipherText = reinterpret_cast<unsigned char*>(out.data()) + kHeaderSize + kNonceSize;
    int written = 0, finalWritten = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes(),
                                       reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
                    addAad(ctx.get(), header, entropy) &&
                    EVP_EncryptUpdate(ctx.get(), cipherText, &written,
                                      reinterpret_cast<const unsigned char*>(plain.constData()), plain.size()) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &finalWritten) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + plain.size()) == 1;
    if (!ok || written + finalWritten != plain.size())
        return failWith(error, QStringLiteral("DataProtection::protect: encryption failed"));
    blob = out;
    return true;
}

bool DataProtection::unprotect(const QByteArray& blob, const QByteArray& entropy, QByteArray& plain, Scope scope,
                               QString* error) {
    plain.clear();
    if (blob.size() < kHeaderSize + kNonceSize + kTagSize || !blob.startsWith(kMagic))
        return failWith(error,
                        QStringLiteral("DataProtection::unprotect: not a protected blob (too short or no header)"));
    if (blob.at(4) != kVersion)
        return failWith(error,
                        QStringLiteral("DataProtection::unprotect: unknown blob version %1").arg(int(blob.at(4))));

    ProtectionKey key;
    QString keyError;
    if (!ProtectionKey::load(keyFilePath(scope), key, &keyError)) return failWith(error, keyError);
    const QByteArray header = blob.left(kHeaderSize);
    if (header.mid(5) != key.id())
        return failWith(error, QStringLiteral("DataProtection::unprotect: blob was protected under another key"));

    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData()) + kHeaderSize;
    const auto* cipherText = nonce + kNonceSize;
    const int cipherSize = blob.size() - kHeaderSize - kNonceSize - kTagSize;
    QByteArray tag = blob.right(kTagSize);
    QByteArray out(cipherSize, Qt::Uninitialized);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0, finalWritten = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes(), nonce) == 1 &&
        addAad(ctx.get(), header, entropy) &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written, cipherText, cipherSize) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &finalWritten) == 1;
    if (!ok) {
        out.fill('\0');
        return failWith(
            error, QStringLiteral("DataProtection::unprotect: blob does not open (other entropy or damaged data)"));
    }
    plain = out.left(written + finalWritten);
    return true;
}
