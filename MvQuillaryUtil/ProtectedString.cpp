/*
 * Turns text into Base64 of a blob sealed by DataProtection, and back, using an extra entropy that
 * must match on both sides. entropiesToOpen ranks the candidates: protect seals with the first,
 * and openBlob tries them in order, so strings sealed with the built-in entropy still open once a
 * machine file exists. Each entropy ends with a zero byte that counts as part of it. The text gets
 * a zero byte as well, added before sealing and cut off after opening.
 */
#include "ProtectedString.h"

#include "SuiteConfig.h"
#include "dataprotection/ProtectionKey.h"
#include "roots/KnownFolders.h"

#include <unistd.h>

#include <QStringList>
#include <QVariant>

const QString ProtectedString::EntropyKey = QStringLiteral("Security/ProtectionEntropy");

// Strings sealed with this text open only while it stays exactly the same, terminating zero
// included.
const char ProtectedString::DefaultEntropy[83] =
    "L+RWt^REGkgTm0^6NA-JtM$dxt1|Gb-$x$5s&cluM*B|5H.9kbRmINsxt4G.WvT+w.DmHc^81Ov6p!k1&0";
static_assert(sizeof(ProtectedString::DefaultEntropy) == 83, "82 characters and the terminating zero");

namespace {

QByteArray withZero(QByteArray bytes) {
    bytes.append('\0');
    return bytes;
}

// The configured entropy text; false when the setting is absent or empty.
bool configuredEntropy(QString& text) {
    const QVariant configured = SuiteConfig::value(ProtectedString::EntropyKey, QVariant());
    // An unquoted INI value holding commas reads as a list: join it back.
    text = configured.typeId() == QMetaType::QStringList ? configured.toStringList().join(QLatin1Char(','))
                                                         : configured.toString();
    return !text.isEmpty();
}

// The machine's entropy text, made by root when missing; empty when this
// account cannot read or make it.
QByteArray machineEntropy() {
    ProtectionKey key;
    const QString path = ProtectedString::machineEntropyPath();
    const bool loaded = ::geteuid() == 0 ? ProtectionKey::loadOrCreate(path, key, nullptr)
                                         : ProtectionKey::load(path, key, nullptr);
    if (!loaded) return QByteArray();
    // Hex digits contain no zero byte, so the one appended later is the only one in the entropy.
    return QByteArray(reinterpret_cast<const char*>(key.bytes()), ProtectionKey::kKeySize).toHex();
}

}  // namespace

QString ProtectedString::machineEntropyPath() {
    return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/protection.entropy");
}

// first() needs a non-empty list; every return of entropiesToOpen supplies at least one entry.
QByteArray ProtectedString::entropy() { return entropiesToOpen().first(); }

QList<QByteArray> ProtectedString::entropiesToOpen() {
    // sizeof counts the terminating zero, so this entropy does not go through withZero.
    const QByteArray builtIn(DefaultEntropy, sizeof DefaultEntropy);
    QString text;
    // A configured entropy stands alone: while it is set, strings sealed with the machine or
    // built-in entropy do not open.
    if (configuredEntropy(text)) return {withZero(text.toUtf8())};
    const QByteArray machine = machineEntropy();
    if (machine.isEmpty()) return {builtIn};
    return {withZero(machine), builtIn};
}

QString ProtectedString::protect(const QString& text) {
    return protect(text, DataProtection::Scope::CurrentUser, nullptr);
}

QString ProtectedString::unprotect(const QString& base64) {
    return unprotect(base64, DataProtection::Scope::CurrentUser, nullptr);
}

QString ProtectedString::protect(const QString& text, DataProtection::Scope scope, QString* error) {
    QByteArray plain = text.toUtf8();
    // Even empty text is sealed as one byte. Since openBlob cuts at the first zero, text
    // containing a zero character comes back shortened.
    plain.append('\0');
    QByteArray blob;
    if (!DataProtection::protect(plain, entropy(), blob, scope, error)) return QString();
    return QString::fromLatin1(blob.toBase64());
}

// An empty result may be a failure or a sealed empty text; success clears *error.
QString ProtectedString::unprotect(const QString& base64, DataProtection::Scope scope, QString* error) {
    const QByteArray ascii = base64.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // The comparison catches characters outside Latin-1, which toLatin1 replaces.
    if (!decoded || decoded.decoded.isEmpty() || QString::fromLatin1(ascii) != base64) {
        if (error) *error = QStringLiteral("the protected string is not Base64");
        return QString();
    }
    QByteArray plain;
    if (!openBlob(decoded.decoded, scope, plain, error)) return QString();
    return QString::fromUtf8(plain);
}

bool ProtectedString::openBlob(const QByteArray& blob, DataProtection::Scope scope, QByteArray& plain, QString* error) {
    plain.clear();
    if (blob.isEmpty()) {
        if (error) *error = QStringLiteral("the protected string is empty");
        return false;
    }
    bool opened = false;
    for (const QByteArray& entropy : entropiesToOpen()) {
        if ((opened = DataProtection::unprotect(blob, entropy, plain, scope, error))) break;
    }
    if (!opened) {
        plain.clear();
        return false;
    }
    // An earlier candidate that failed may have left its message here although a later one
    // succeeded.
    if (error) error->clear();
    const qsizetype zero = plain.indexOf('\0');
    // "abc" was sealed as four bytes and returns to three; a blob without a zero byte is kept
    // whole.
    if (zero >= 0) plain.truncate(zero);
    return true;
}
