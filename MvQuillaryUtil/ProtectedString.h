#pragma once

#include "dataprotection/DataProtection.h"

#include <QByteArray>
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
    // The entropy used when the setting is absent: 82 printable ASCII
    // characters. Data protected before must keep opening, so never change it.
    static const char DefaultEntropy[83];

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

    // The entropy passed to DataProtection: the configured text (or the
    // default) as UTF-8 followed by one zero byte.
    static QByteArray entropy();
};
