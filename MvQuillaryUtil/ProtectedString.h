#pragma once

#include "dataprotection/DataProtection.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The suite's protected strings: the text as UTF-8 with its terminating zero
// byte, protected for the calling account (DataProtection) with the suite's
// entropy and stored as Base64 (standard alphabet, padded). A protected
// string made by one deliverable opens in any other running as the same
// account (or, with Scope::Machine, on the same machine) with the same
// entropy. Every blob differs, even for the same text.
class ProtectedString {
public:
    // The setting in SuiteConfig that holds the entropy text.
    static const QString EntropyKey;  // "Security/ProtectionEntropy"
    // The built-in entropy of earlier versions: 82 printable ASCII
    // characters. Data protected with it must keep opening, so never change it.
    static const char DefaultEntropy[83];
    // The machine's own entropy, used when the setting is absent: a file of
    // 32 random bytes that only root may read,
    // <ProgramData>/Melverin/Quillary/protection.entropy. Root (the service,
    // the updater) makes it the first time it needs it; the text is the
    // bytes' 64 lower-case hex digits.
    static QString machineEntropyPath();

    // The Base64 form of the protected text; empty text on failure.
    static QString protect(const QString& text);
    // The text of a Base64 protected string, read up to its first zero byte;
    // empty text on failure (not Base64, another account, other entropy,
    // damaged blob).
    static QString unprotect(const QString& base64);

    // As above, for the given scope. On failure the result is empty and
    // *error (when given) says why; it never holds the secret.
    static QString protect(const QString& text, DataProtection::Scope scope, QString* error);
    static QString unprotect(const QString& base64, DataProtection::Scope scope, QString* error);

    // The entropy passed to DataProtection, as UTF-8 followed by one zero
    // byte: the configured text; without a setting the machine's entropy
    // (see machineEntropyPath); without a setting and a machine entropy that
    // this account may read (not root, or the file cannot be made), the
    // built-in DefaultEntropy.
    static QByteArray entropy();
    // The entropies a protected string is opened with, in this order:
    // entropy(), then DefaultEntropy when entropy() is the machine's, so that
    // what was protected before the machine had its own still opens.
    static QList<QByteArray> entropiesToOpen();
    // Opens a protected blob with each of entropiesToOpen() in turn; plain
    // receives the text up to its first zero byte. False (plain empty, *error
    // from the last attempt) when the blob is empty or none opens it.
    static bool openBlob(const QByteArray& blob, DataProtection::Scope scope, QByteArray& plain, QString* error);
};
