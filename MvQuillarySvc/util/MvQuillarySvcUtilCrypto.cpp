// Protected strings, HMAC-SHA256 and the signature check of update-service replies.
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "ProtectedString.h"
#include "dataprotection/DataProtection.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

// In unprotect, an empty error means decoding left no bytes, because DataProtection is then not
// called and cannot fill one in.
void logUnprotectFailure(const char* function, QString error) {
    if (error.isEmpty()) error = QStringLiteral("not Base64");
    QYLOG(ERROR, QStringLiteral("MvQuillarySvcUtil::%1 CryptUnprotectData fail with error code %2")
                     .arg(QLatin1String(function), error));
}

// Empty input and a failure both return a null string, so only the log tells them apart; function
// is the public caller's name for that log line.
QString unprotect(const QString& protectedText, const QByteArray& entropy, const char* function) {
    if (protectedText.isEmpty()) return QString();
    // fromBase64 skips characters outside the alphabet instead of failing, so damaged text shows
    // up only as an empty blob or as a refusal by DataProtection.
    const QByteArray blob = QByteArray::fromBase64(protectedText.toLatin1());
    QByteArray plain;
    QString error;
    if (blob.isEmpty() || !DataProtection::unprotect(blob, entropy, plain, DataProtection::Scope::CurrentUser, &error)) {
        logUnprotectFailure(function, error);
        return QString();
    }
    // The text ends at the first zero byte, such as the one encryptString appends; without one the
    // whole buffer is taken.
    const qsizetype zero = plain.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? plain : plain.left(zero));
}

// Cuts the member `"respSign":"<value>"` out of body wherever it stands in
// an object: after another member (with the comma before it) or first (with
// the comma after it, or alone). False when the body does not hold it so.
bool withoutSignature(const QByteArray& body, const QByteArray& value, QByteArray& rest) {
    // The member is matched byte for byte, so a blank after the colon is enough for it not to be
    // found.
    const QByteArray member = QByteArray("\"respSign\":\"") + value + '"';
    const qsizetype afterOther = body.indexOf(',' + member);
    if (afterOther >= 0) {
        // With {"a":1,"respSign":"X"} the comma is at 6; the first 6 bytes and what follows the
        // member join to {"a":1}.
        rest = body.left(afterOther) + body.mid(afterOther + 1 + member.size());
        return true;
    }
    for (qsizetype at = body.indexOf('{' + member); at >= 0; at = body.indexOf('{' + member, at + 1)) {
        const qsizetype end = at + 1 + member.size();
        if (end < body.size() && (body[end] == ',' || body[end] == '}')) {
            // As first member its following comma goes too, so {"respSign":"X","a":1} becomes
            // {"a":1}; a closing brace stays, so the member alone leaves {}.
            rest = body.left(at + 1) + body.mid(body[end] == ',' ? end + 1 : end);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace MvQuillarySvcUtil {

QString encryptString(const QString& text) {
    if (text.isEmpty()) return QString();
    QByteArray plain = text.toLatin1();
    plain.append('\0');
    QByteArray blob;
    QString error;
    // decryptString opens with the same CurrentUser scope, so a change of scope has to be made in
    // both.
    if (!DataProtection::protect(plain, ProtectedString::entropy(), blob, DataProtection::Scope::CurrentUser, &error)) {
        QYLOG(ERROR, QStringLiteral("MvQuillarySvcUtil::encryptString CryptProtectData fail with error code %1").arg(error));
        return QString();
    }
    return QString::fromLatin1(blob.toBase64());
}

QString decryptString(const QString& protectedText) {
    // Strings protected before the machine had its own entropy open with the built-in one.
    if (protectedText.isEmpty()) return QString();
    QByteArray plain;
    QString error;
    // openBlob chooses between the entropies itself, whereas unprotect tries exactly the one it is
    // given.
    if (!ProtectedString::openBlob(QByteArray::fromBase64(protectedText.toLatin1()), DataProtection::Scope::CurrentUser,
                                   plain, &error)) {
        logUnprotectFailure("decryptString", error);
        return QString();
    }
    return QString::fromUtf8(plain);
}

// Opens blobs protected with no entropy; what encryptString makes belongs to decryptString.
QString decryptStringWithoutKey(const QString& protectedText) {
    return unprotect(protectedText, QByteArray(), "decryptStringWithoutKey");
}

void hmacSha256(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t dataLength,
                unsigned char out[32]) {
    unsigned int length = 32;
    // OpenSSL takes a null key as none supplied, so a null pointer is replaced by the address of
    // this byte. A null pointer must come with length 0, or HMAC would read past it.
    static const unsigned char empty = 0;
    HMAC(EVP_sha256(), key ? key : &empty, static_cast<int>(keyLength), data ? data : &empty, dataLength, out,
         &length);
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    // The buffer has its full 32 bytes before the call, since the other overload writes straight
    // into it.
    QByteArray digest(32, '\0');
    hmacSha256(reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size()),
               reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
               reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

bool isValidAppCastSign(const QVariantMap& reply, const QByteArray& body, const QString& nonce,
                        const QByteArray& signingKey) {
    if (!reply.contains(QStringLiteral("respSign")) || !reply.contains(QStringLiteral("cnonce"))) return false;
    // Only respSign is cut from the body, so cnonce stays under the signature and ties the reply
    // to the nonce the caller passes.
    if (reply.value(QStringLiteral("cnonce")).toString() != nonce) return false;
    const QString signature = reply.value(QStringLiteral("respSign")).toString();
    QByteArray rest;
    if (!withoutSignature(body, signature.toLatin1(), rest)) return false;
    // Invalid UTF-8 turns into replacement characters here, so the HMAC covers the re-encoded text
    // and not necessarily the received bytes.
    const QByteArray signedText = QString::fromUtf8(rest).toUtf8();
    const QByteArray expected = hmacSha256(signingKey, signedText).toBase64();
    // The 32 digest bytes make 44 Base64 characters, compared as exact text including case and
    // padding.
    return signature == QString::fromLatin1(expected);
}

}  // namespace MvQuillarySvcUtil
