/*
 * Decides whether a file's signature is good and who signed it. load() takes the signature from
 * the detached file if that exists and otherwise from the PE image, and hands it on as one Loaded
 * value. verify() then goes step by step: signers present, their certificates found, signature and
 * content digest, image hash for embedded signatures, and last the chain of each signer. The first
 * step that fails sets the result. signerSubjects() shares load() but checks no signature. OpenSSL
 * reports through a per-thread error queue, which the steps empty so that one step's texts do not
 * show up in another's detail.
 */
#include "trust/TrustVerifier.h"

#include "trust/AuthenticodeImage.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace {

// Upper limit for a detached signature file, 16 MiB, since load() reads it into memory in one
// piece.
constexpr qint64 kMaxDetachedSignature = 16 * 1024 * 1024;
// Content type an embedded signature must have; splitIndirectData() refuses any other.
const char* const kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

// The free function is part of the type, so the smart pointers below need no deleter object.
// BIO_free_all rather than BIO_free matters for BioPtr: it releases a whole chain, such as the two
// BIOs from contentInMemory().
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
// Frees the stack but not the certificates in it: PKCS7_get0_signers() returns pointers that the
// PKCS7 still owns. The Loaded value must therefore outlive the stack.
struct SignerStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using SignerStackPtr = std::unique_ptr<STACK_OF(X509), SignerStackFree>;

// OpenSSL's queued error texts, joined; clears the queue.
QString takeOpenSslErrors() {
    QStringList texts;
    // ERR_get_error() removes the oldest entry and returns 0 once none is left, so the texts come
    // out in the order they were raised.
    while (unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        texts << QString::fromLatin1(buffer);
    }
    return texts.join(QStringLiteral("; "));
}

// The signature of one file, read from its detached file or from its PE image.
struct Loaded {
    // Null means no usable signature; callers test this alone and then read cause and detail.
    Pkcs7Ptr p7;
    bool embedded = false;
    QByteArray indirectContent;  // embedded: the signed SpcIndirectDataContent, without its outer header
    QByteArray digestInfo;       // embedded: DER of the DigestInfo inside it
    AuthenticodeImage image;
    uint32_t cause = 0;          // when p7 is null: why there is no usable signature
    QString detail;
};

// Tries DER first and then PEM, so both forms are accepted. Returns null when neither decodes or
// when the result is another PKCS#7 type.
Pkcs7Ptr decodePkcs7(const QByteArray& bytes) {
    // d2i_PKCS7 moves the pointer it is given, hence a separate one; the PEM attempt starts again
    // from the buffer.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, bytes.size()));
    if (!p7) {
        BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        p7.reset(PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr));
    }
    // The rest of the code reads d.sign, a union member that is meaningful for the signed type
    // alone.
    if (p7 && !PKCS7_type_is_signed(p7.get())) p7.reset();
    // A PEM file leaves errors from the DER attempt even though it decodes; they would otherwise
    // turn up in a later detail text.
    ERR_clear_error();
    return p7;
}

// Splits the embedded content into the bytes the signature covers and the
// DigestInfo that carries the image hash.
bool splitIndirectData(Loaded& loaded) {
    // For 70 bytes with a 2-byte outer header, length is 68 and indirectContent gets those 68
    // bytes. If the first element takes 2 + 23 bytes, digestInfo gets the remaining 43.
    PKCS7* contents = loaded.p7->d.sign->contents;
    ObjPtr expected(OBJ_txt2obj(kSpcIndirectDataOid, 1));
    if (!contents || !contents->type || OBJ_cmp(contents->type, expected.get()) != 0 || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE)
        return false;
    // For a SEQUENCE, OpenSSL keeps the whole encoding, tag and length included, so the outer
    // header has to be parsed off here.
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* start = ASN1_STRING_get0_data(sequence);
    const long total = ASN1_STRING_length(sequence);
    const unsigned char* p = start;
    long length = 0;
    int tag = 0;
    int xclass = 0;
    int flags = ASN1_get_object(&p, &length, &tag, &xclass, total);
    // Bit 0x80 reports a malformed header or a length beyond the data. Comparing with
    // V_ASN1_CONSTRUCTED also refuses 0x21, the indefinite-length form, for which no usable length
    // is given.
    if ((flags & 0x80) || flags != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE) return false;
    const unsigned char* end = p + length;
    // Authenticode signs the content without its outer tag and length, so these are the bytes
    // verify() feeds to PKCS7_verify.
    loaded.indirectContent = QByteArray(reinterpret_cast<const char*>(p), int(length));
    const unsigned char* q = p;  // first element: SpcAttributeTypeAndOptionalValue
    long elementLength = 0;
    flags = ASN1_get_object(&q, &elementLength, &tag, &xclass, end - q);
    if ((flags & 0x80) || flags == 0x21) return false;
    q += elementLength;
    // Nothing follows the first element, so there is no DigestInfo.
    if (q >= end) return false;
    loaded.digestInfo = QByteArray(reinterpret_cast<const char*>(q), int(end - q));
    return true;
}

// Returns either a decoded signature or a null p7 with cause and detail set. The content is
// checked first, so an unreadable file gives FileError whatever the signature is like.
Loaded load(const QString& contentPath, const QString& signaturePath) {
    Loaded loaded;
    const QFileInfo content(contentPath);
    if (!content.exists() || !content.isFile() || !content.isReadable()) {
        loaded.cause = TrustCode::FileError;
        loaded.detail = QStringLiteral("the file cannot be read");
        return loaded;
    }
    // An existing signature file settles the matter: if it does not decode, the result is an error
    // and the embedded signature is not tried. A path that names nothing falls through to the PE
    // image.
    if (!signaturePath.isEmpty() && QFileInfo::exists(signaturePath)) {
        QFile file(signaturePath);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDetachedSignature) {
            loaded.cause = TrustCode::FileError;
            loaded.detail = QStringLiteral("the signature file cannot be read");
            return loaded;
        }
        loaded.p7 = decodePkcs7(file.readAll());
        if (!loaded.p7) {
            loaded.cause = TrustCode::Asn1BadTag;
            loaded.detail = QStringLiteral("the signature file holds no PKCS#7 SignedData");
        }
        return loaded;
    }
    switch (loaded.image.open(contentPath, &loaded.detail)) {
    case AuthenticodeImage::Status::NotPe:
        loaded.cause = TrustCode::SubjectFormUnknown;
        loaded.detail = QStringLiteral("no signature file and no PE image");
        return loaded;
    case AuthenticodeImage::Status::Unsigned:
        loaded.cause = TrustCode::NoSignature;
        loaded.detail = QStringLiteral("the PE image has no certificate table");
        return loaded;
    case AuthenticodeImage::Status::Damaged:
        loaded.cause = TrustCode::BadFormat;
        // detail keeps the reason that open() wrote, unlike the two cases above, which set their
        // own text.
        return loaded;
    case AuthenticodeImage::Status::Signed:
        break;
    }
    loaded.embedded = true;
    loaded.p7 = decodePkcs7(loaded.image.signedData());
    if (!loaded.p7 || !splitIndirectData(loaded)) {
        // The PKCS7 may have decoded while its content did not; resetting it keeps the rule that a
        // null p7 marks failure.
        loaded.p7.reset();
        loaded.cause = TrustCode::Asn1BadTag;
        loaded.detail = QStringLiteral("the embedded signature does not decode");
    }
    return loaded;
}

// The signed content held in memory, behind a pass-through filter: given a
// memory BIO itself, PKCS7_verify copies it into a BIO of its own, which it
// never frees when the signature's content cannot be set up (seen with
// damaged embedded signatures).
BIO* contentInMemory(const QByteArray& bytes) {
    // The memory BIO refers to the bytes without copying them, so they must outlive the returned
    // chain.
    BIO* mem = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    BIO* filter = mem ? BIO_new(BIO_f_null()) : nullptr;
    // Covers both failures: mem is null, which BIO_free accepts, or the filter could not be made
    // and mem must be released.
    if (!filter) {
        BIO_free(mem);
        return nullptr;
    }
    // Returns the head of the chain; the caller frees both parts with BIO_free_all.
    return BIO_push(filter, mem);
}

// Maps OpenSSL's chain errors to trust codes. A self-signed signer outside the anchors gives
// UntrustedRoot, while a signer whose issuer is nowhere to be found gives Chaining. Not yet valid
// counts as CertExpired, too.
uint32_t chainErrorCode(int error) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TrustCode::CertExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return TrustCode::UntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return TrustCode::Chaining;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return TrustCode::CertSignature;
    default:
        return TrustCode::SubjectNotTrusted;
    }
}

// Chains one signer's certificate to the anchors, now, and checks its usage.
TrustVerifier::Result checkSigner(X509* signer, STACK_OF(X509) * carried, X509_STORE* anchors) {
    TrustVerifier::Result result;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The carried certificates are passed as untrusted: they can help to build the chain but
    // cannot serve as its anchor.
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), anchors, signer, carried)) {
        result.code = TrustCode::SubjectNotTrusted;
        result.detail = takeOpenSslErrors();
        return result;
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        result.code = chainErrorCode(error);
        result.detail = QString::fromLatin1(X509_verify_cert_error_string(error));
        ERR_clear_error();
        return result;
    }
    // UINT32_MAX means that the certificate has no extended key usage extension, which restricts
    // nothing and is accepted. A certificate that lists server authentication alone gives
    // WrongUsage.
    const uint32_t usage = X509_get_extended_key_usage(signer);
    if (usage != UINT32_MAX && !(usage & (XKU_CODE_SIGN | XKU_ANYEKU))) {
        result.code = TrustCode::WrongUsage;
        result.detail = QStringLiteral("the signer's certificate is not for code signing");
        return result;
    }
    result.code = TrustCode::Trusted;
    return result;
}

// A detached signature whose digests are all SHA-256 and whose signers
// all sign attributes: one that can be checked against a digest of the
// content computed elsewhere, exactly as PKCS7_verify checks it.
bool signsSha256Attributes(PKCS7* p7) {
    // If any condition here fails, verify() takes the path that reads the content, so a false
    // result costs time and does not refuse the signature.
    if (!PKCS7_get_detached(p7)) return false;
    const STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
    if (sk_X509_ALGOR_num(algorithms) <= 0) return false;
    for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i)
        if (OBJ_obj2nid(sk_X509_ALGOR_value(algorithms, i)->algorithm) != NID_sha256) return false;
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, i);
        if (OBJ_obj2nid(si->digest_alg->algorithm) != NID_sha256) return false;
        // Without signed attributes there is no messageDigest to compare, and the signature covers
        // the content directly.
        if (sk_X509_ATTRIBUTE_num(PKCS7_get_signed_attributes(si)) <= 0) return false;
    }
    return sk_PKCS7_SIGNER_INFO_num(infos) > 0;
}

// What PKCS7_verify checks of each signer once it has the content's digest:
// the signed messageDigest equals it, and the signature over the signed
// attributes verifies with the signer's certificate.
bool attributesMatch(PKCS7* p7, const QByteArray& sha256) {
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, i);
        STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(si);
        const ASN1_OCTET_STRING* signedDigest = PKCS7_digest_from_attributes(attributes);
        // The length is compared first so that memcmp stays within both buffers.
        if (!signedDigest || signedDigest->length != sha256.size() ||
            std::memcmp(signedDigest->data, sha256.constData(), size_t(sha256.size())) != 0)
            return false;
        // The certificate is looked up among those the signature carries and is borrowed from it,
        // as is the key, so neither is freed.
        X509* signer = X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer,
                                                      si->issuer_and_serial->serial);
        EVP_PKEY* key = signer ? X509_get0_pubkey(signer) : nullptr;
        if (!key) return false;
        unsigned char* der = nullptr;
        // The signature covers the attributes encoded under a SET tag, not under the context tag
        // they have inside the signer info. PKCS7_ATTR_VERIFY produces that form; the stored
        // encoding would not verify.
        const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
        if (length <= 0 || !der) return false;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // EVP_VerifyFinal can return 0 or a negative value on failure, so the test is for exactly
        // 1. The result is kept in a variable so that ctx and der are freed on both outcomes.
        const bool verified = ctx && EVP_VerifyInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                              EVP_VerifyUpdate(ctx, der, size_t(length)) == 1 &&
                              EVP_VerifyFinal(ctx, si->enc_digest->data, unsigned(si->enc_digest->length), key) == 1;
        EVP_MD_CTX_free(ctx);
        OPENSSL_free(der);
        if (!verified) return false;
    }
    return true;
}

}  // namespace

// Keeps just the path. The bundle is loaded anew in each verify(), so a changed file counts from
// the next call on.
TrustVerifier::TrustVerifier(const QString& anchorsFile) : m_anchorsFile(anchorsFile) {}

// An empty digest does not have the 32 bytes the shortcut asks for, so the content is read.
TrustVerifier::Result TrustVerifier::verify(const QString& contentPath, const QString& signaturePath) const {
    return verify(contentPath, signaturePath, QByteArray());
}

TrustVerifier::Result TrustVerifier::verify(const QString& contentPath, const QString& signaturePath,
                                            const QByteArray& sha256) const {
    Result result;
    Loaded loaded = load(contentPath, signaturePath);
    if (!loaded.p7) {
        // code already holds NoSignature by default; cause tells the cases apart.
        result.cause = loaded.cause;
        result.detail = loaded.detail;
        return result;
    }
    // Tested before the certificate look-up, which also fails without signers and would turn this
    // case into NoSignerCert.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(loaded.p7.get())) <= 0) {
        result.cause = TrustCode::NoSignature;
        result.detail = QStringLiteral("the signature has no signer");
        return result;
    }
    SignerStackPtr signers(PKCS7_get0_signers(loaded.p7.get(), nullptr, 0));
    if (!signers) {
        result.code = TrustCode::NoSignerCert;
        result.detail = takeOpenSslErrors();
        return result;
    }
    if (!loaded.embedded && sha256.size() == SHA256_DIGEST_LENGTH && signsSha256Attributes(loaded.p7.get())) {
        if (!attributesMatch(loaded.p7.get(), sha256)) {
            result.code = TrustCode::BadDigest;
            result.detail = takeOpenSslErrors();
            // A plain digest mismatch in attributesMatch() queues no OpenSSL error, hence the text
            // of our own.
            if (result.detail.isEmpty()) result.detail = QStringLiteral("the signed digest is not the content's");
            return result;
        }
    } else {
        // The embedded signature covers the indirect content, not the file itself; a detached one
        // covers the file's bytes.
        BioPtr data(loaded.embedded ? contentInMemory(loaded.indirectContent)
                                    : BIO_new_file(QFile::encodeName(contentPath).constData(), "rb"));
        // PKCS7_NOVERIFY leaves out the certificate chain, which checkSigner() handles below with
        // its own codes. PKCS7_BINARY keeps the bytes from being translated as text.
        if (!data ||
            PKCS7_verify(loaded.p7.get(), nullptr, nullptr, data.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
            result.code = TrustCode::BadDigest;
            result.detail = takeOpenSslErrors();
            return result;
        }
    }
    // Second half of the embedded check: so far only the signed DigestInfo is proven, and this
    // ties it to the image. It comes after the signature check because digestInfo is part of the
    // bytes verified there.
    if (loaded.embedded && !loaded.image.digestMatches(contentPath, loaded.digestInfo, &result.detail)) {
        result.code = TrustCode::BadDigest;
        return result;
    }
    StorePtr anchors(X509_STORE_new());
    if (!anchors || !X509_STORE_load_file(anchors.get(), QFile::encodeName(m_anchorsFile).constData()))
        ERR_clear_error();  // an empty store: every chain ends untrusted
    STACK_OF(X509)* carried = loaded.p7->d.sign->cert;
    // All signers must pass; the first one that does not supplies the code and detail returned.
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        Result signer = checkSigner(sk_X509_value(signers.get(), i), carried, anchors.get());
        if (signer.code != TrustCode::Trusted) return signer;
    }
    result.code = TrustCode::Trusted;
    return result;
}

TrustVerifier::Signers TrustVerifier::signerSubjects(const QString& contentPath, const QString& signaturePath) const {
    Signers result;
    Loaded loaded = load(contentPath, signaturePath);
    if (!loaded.p7) {
        // A file without a signature is reported as NoMatch, whether it is an unsigned PE image or
        // no PE image at all. Other causes, such as FileError, pass through unchanged.
        const bool none = loaded.cause == TrustCode::NoSignature || loaded.cause == TrustCode::SubjectFormUnknown;
        result.code = none ? TrustCode::NoMatch : loaded.cause;
        result.detail = loaded.detail;
        return result;
    }
    SignerStackPtr signers(PKCS7_get0_signers(loaded.p7.get(), nullptr, 0));
    ERR_clear_error();
    if (!signers || sk_X509_num(signers.get()) == 0) {
        result.code = TrustCode::NotFound;
        result.detail = QStringLiteral("the signature carries no signer certificate");
        return result;
    }
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        const X509_NAME* name = X509_get_subject_name(sk_X509_value(signers.get(), i));
        QStringList values;
        QStringList commonNames;
        for (int e = 0; e < X509_NAME_entry_count(name); ++e) {
            const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, e);
            unsigned char* utf8 = nullptr;
            const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
            // A negative length means the value could not be converted; it is left out. An empty
            // value has length 0 and is kept.
            if (length >= 0) {
                const QString value = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
                values << value;
                if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_commonName) commonNames << value;
            }
            OPENSSL_free(utf8);
        }
        BioPtr line(BIO_new(BIO_s_mem()));
        // Without ESC_MSB, non-ASCII letters stay readable UTF-8 instead of becoming hex escapes.
        // RFC 2253 order is reversed: a subject stored as C=DE, O=Example, CN=Tool prints as
        // "CN=Tool,O=Example,C=DE", while values lists DE, Example, Tool.
        X509_NAME_print_ex(line.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* text = nullptr;
        // text points into the BIO's buffer and has no terminator, so it is copied by length while
        // line still exists.
        const long textLength = BIO_get_mem_data(line.get(), &text);
        result.subjects << QString::fromUtf8(text, int(textLength));
        result.subjectValues << values;
        result.commonNames << commonNames;
    }
    // Says that the names were read, not that the signature holds.
    result.code = TrustCode::Trusted;
    return result;
}
