#include "ProxyCredentialStore.h"

#include "dataprotection/DataProtection.h"
#include "roots/KnownFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QByteArray kEntropy("MvFetchor proxy credentials");
}

QString ProxyCredentialStore::fileFor(const QString& host) {
    // The host named by a hash, so that no host text shapes the path.
    const QByteArray name = QCryptographicHash::hash(host.toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    return KnownFolders::localAppData() + QStringLiteral("/Melverin/Melverin Download Manager/proxy/") +
           QString::fromLatin1(name) + QStringLiteral(".cred");
}

bool ProxyCredentialStore::store(const QString& host, const QString& user, const QString& password) {
    if (host.isEmpty() || user.isEmpty()) return false;
    QByteArray plain = user.toUtf8() + '\0' + password.toUtf8();
    QByteArray blob;
    const bool ok = DataProtection::protect(plain, kEntropy + host.toLower().toUtf8(), blob);
    plain.fill('\0');
    if (!ok) return false;
    const QString path = fileFor(host);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(blob);
    return f.commit();
}

bool ProxyCredentialStore::load(const QString& host, QString& user, QString& password) {
    QFile f(fileFor(host));
    if (host.isEmpty() || !f.open(QIODevice::ReadOnly)) return false;
    QByteArray plain;
    if (!DataProtection::unprotect(f.readAll(), kEntropy + host.toLower().toUtf8(), plain)) return false;
    const int zero = plain.indexOf('\0');
    if (zero <= 0) return false;
    user = QString::fromUtf8(plain.left(zero));
    password = QString::fromUtf8(plain.mid(zero + 1));
    plain.fill('\0');
    return true;
}
