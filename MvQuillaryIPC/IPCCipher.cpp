#include "IPCCipher.h"

#include "IPCSettings.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

namespace {

// OpenSSL 3 keeps Blowfish in its legacy provider. Loading any provider
// explicitly stops the default one from loading by itself, so both are
// loaded, once per process, and stay loaded until it ends.
OSSL_PROVIDER* g_legacyProvider = nullptr;
OSSL_PROVIDER* g_defaultProvider = nullptr;

void loadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        if (!g_legacyProvider)
            QYLOG(ERROR, QStringLiteral("IPCCipher::loadProviders: the OpenSSL legacy provider is not available"));
        g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    });
}

// One prepared context per thread and direction: key schedule done, vector
// reset on every use.
class PreparedContext {
public:
    explicit PreparedContext(bool encrypt) : m_encrypt(encrypt) {}
    ~PreparedContext() { release(); }
    void release() {
        EVP_CIPHER_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    PreparedContext(const PreparedContext&) = delete;
    PreparedContext& operator=(const PreparedContext&) = delete;

    EVP_CIPHER_CTX* begin() {
        if (!m_ctx && !prepare()) return nullptr;
        const auto* iv = reinterpret_cast<const unsigned char*>(IPCSettings::blowfishVector().constData());
        if (EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, iv, m_encrypt ? 1 : 0) != 1) return nullptr;
        return m_ctx;
    }

private:
    bool prepare() {
        // Once per thread and direction; serialised, so that no two threads
        // make OpenSSL look up the cipher for the first time at once.
        static QMutex mutex;
        QMutexLocker lock(&mutex);
        loadProviders();
        const QByteArray& key = IPCSettings::blowfishKey();
        const QByteArray& iv = IPCSettings::blowfishVector();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const int enc = m_encrypt ? 1 : 0;
        const bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_bf_cbc(), nullptr, nullptr, nullptr, enc) == 1 &&
                        EVP_CIPHER_CTX_set_key_length(ctx, key.size()) == 1 &&
                        EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                          reinterpret_cast<const unsigned char*>(iv.constData()), enc) == 1 &&
                        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
        if (!ok) {
            EVP_CIPHER_CTX_free(ctx);
            return false;
        }
        m_ctx = ctx;
        return true;
    }

    bool m_encrypt;
    EVP_CIPHER_CTX* m_ctx = nullptr;
};

thread_local PreparedContext t_encryptor(true);
thread_local PreparedContext t_decryptor(false);

}  // namespace

void IPCCipher::releaseThreadState() {
    t_encryptor.release();
    t_decryptor.release();
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) OPENSSL_thread_stop();
}

bool IPCCipher::run(bool encrypt, const QByteArray& in, QByteArray& out) {
    out.clear();
    if (in.size() % kBlockSize != 0) return false;
    if (in.isEmpty()) return true;
    EVP_CIPHER_CTX* ctx = (encrypt ? t_encryptor : t_decryptor).begin();
    if (!ctx) return false;

    QByteArray buffer(in.size() + kBlockSize, Qt::Uninitialized);
    auto* dest = reinterpret_cast<unsigned char*>(buffer.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(ctx, dest, &written, reinterpret_cast<const unsigned char*>(in.constData()), in.size()) != 1 ||
        EVP_CipherFinal_ex(ctx, dest + written, &finalWritten) != 1)
        return false;
    buffer.truncate(written + finalWritten);
    out = buffer;
    return out.size() == in.size();
}
