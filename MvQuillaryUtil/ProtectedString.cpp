#include "ProtectedString.h"

#include "SuiteConfig.h"

#include <QStringList>
#include <QVariant>

const QString ProtectedString::EntropyKey = QStringLiteral("Security/ProtectionEntropy");

const char ProtectedString::DefaultEntropy[83] =
    "L+RWt^REGkgTm0^6NA-JtM$dxt1|Gb-$x$5s&cluM*B|5H.9kbRmINsxt4G.WvT+w.DmHc^81Ov6p!k1&0";
static_assert(sizeof(ProtectedString::DefaultEntropy) == 83, "82 characters and the terminating zero");

QByteArray ProtectedString::entropy() {
    const QVariant configured = SuiteConfig::value(EntropyKey, QString::fromLatin1(DefaultEntropy));
    // An unquoted INI value holding commas reads as a list: join it back.
    const QString text = configured.typeId() == QMetaType::QStringList
                             ? configured.toStringList().join(QLatin1Char(','))
                             : configured.toString();
    QByteArray bytes = text.toUtf8();
    bytes.append('\0');
    return bytes;
}

QString ProtectedString::protect(const QString& text) {
    return protect(text, DataProtection::Scope::CurrentUser, nullptr);
}

QString ProtectedString::unprotect(const QString& base64) {
    return unprotect(base64, DataProtection::Scope::CurrentUser, nullptr);
}

QString ProtectedString::protect(const QString& text, DataProtection::Scope scope, QString* error) {
    QByteArray plain = text.toUtf8();
    plain.append('\0');
    QByteArray blob;
    if (!DataProtection::protect(plain, entropy(), blob, scope, error)) return QString();
    return QString::fromLatin1(blob.toBase64());
}

QString ProtectedString::unprotect(const QString& base64, DataProtection::Scope scope, QString* error) {
    const QByteArray ascii = base64.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || QString::fromLatin1(ascii) != base64) {
        if (error) *error = QStringLiteral("the protected string is not Base64");
        return QString();
    }
    QByteArray plain;
    if (!DataProtection::unprotect(decoded.decoded, entropy(), plain, scope, error)) return QString();
    const qsizetype zero = plain.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? plain : plain.left(zero));
}
