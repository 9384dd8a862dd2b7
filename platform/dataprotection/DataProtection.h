#pragma once

#include <QByteArray>
#include <QString>

// Protects data for the account that protects it (or for the machine, for the
// service): AES-256-GCM under a key file of that account (mode 0600), with the
// optional entropy bound in as additional authenticated data. A blob protected
// by another account, another machine key or other entropy fails to open with
// an error; it never yields garbage.
class DataProtection {
public:
    enum class Scope {
        CurrentUser,  // key file in the user's config folder, made on first use
        Machine,      // key file in the machine's data folder, readable by root only
    };

    // On success blob holds the protected data and true is returned; on
    // failure blob is left empty, *error (when given) says why, false returned.
    static bool protect(const QByteArray& plain, const QByteArray& entropy, QByteArray& blob,
                        Scope scope = Scope::CurrentUser, QString* error = nullptr);
    static bool unprotect(const QByteArray& blob, const QByteArray& entropy, QByteArray& plain,
                          Scope scope = Scope::CurrentUser, QString* error = nullptr);

    // The key file of a scope (for tests and diagnostics).
    static QString keyFilePath(Scope scope);
};
