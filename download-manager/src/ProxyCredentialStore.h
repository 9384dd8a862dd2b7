#pragma once

#include <QString>

// Proxy credentials that worked, one file a proxy host in the account's
// library data folder, protected for the account by the data-protection
// layer: the file holds only the protected blob.
class ProxyCredentialStore {
public:
    static bool store(const QString& host, const QString& user, const QString& password);
    static bool load(const QString& host, QString& user, QString& password);
    static QString fileFor(const QString& host);
};
