#include "dataprotection/ProtectionKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool failWith(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes a fresh key to a temporary file of mode 0600 beside path and links it
// to path; EEXIST (another process was first) is fine.
bool createKeyFile(const QString& path, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failWith(error, QStringLiteral("ProtectionKey: cannot create the folder %1").arg(folder));
    unsigned char key[ProtectionKey::kKeySize];
    if (RAND_bytes(key, sizeof key) != 1) return failWith(error, QStringLiteral("ProtectionKey: no random key"));

    QByteArray pattern = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const mode_t oldMask = ::umask(077);
    const int fd = ::mkstemp(pattern.data());
    ::umask(oldMask);
    if (fd < 0) {
        OPENSSL_cleanse(key, sizeof key);
        return failWith(error,
                        QStringLiteral("ProtectionKey: cannot create a key file in %1: %2").arg(folder, systemError()));
    }
    const bool written =
        ::fchmod(fd, 0600) == 0 && writeAll(fd, reinterpret_cast<const char*>(key), sizeof key) && ::fsync(fd) == 0;
    OPENSSL_cleanse(key, sizeof key);
    ::close(fd);
    bool linked = false;
    if (written) linked = ::link(pattern.constData(), QFile::encodeName(path).constData()) == 0 || errno == EEXIST;
    const QString why = systemError();
    ::unlink(pattern.constData());
    if (!written || !linked)
        return failWith(error, QStringLiteral("ProtectionKey: cannot write %1: %2").arg(path, why));
    return true;
}

}  // namespace

ProtectionKey::~ProtectionKey() {
    if (!m_key.isEmpty()) OPENSSL_cleanse(m_key.data(), static_cast<size_t>(m_key.size()));
}

void ProtectionKey::assign(const QByteArray& key) {
    m_key = key;
    m_id = QCryptographicHash::hash(key, QCryptographicHash::Sha256).left(kIdSize);
}

bool ProtectionKey::load(const QString& path, ProtectionKey& key, QString* error) {
    // The file is opened without following a link or waiting on a FIFO, and
    // what was opened must be a regular file of root or of this account that
    // no other account may change: a key planted by someone else is never used.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return failWith(error, QStringLiteral("ProtectionKey: no key file %1").arg(path));
        return failWith(error, QStringLiteral("ProtectionKey: cannot read %1: %2").arg(path, systemError()));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_uid != 0 && info.st_uid != ::geteuid()) ||
        (info.st_mode & 022) != 0) {
        ::close(fd);
        return failWith(error, QStringLiteral("ProtectionKey: the key file %1 is not a regular file of this account "
                                              "that only its owner may change")
                                   .arg(path));
    }
    char buffer[kKeySize + 1];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != static_cast<size_t>(kKeySize)) {
        OPENSSL_cleanse(buffer, sizeof buffer);
        return failWith(
            error, QStringLiteral("ProtectionKey: the key file %1 is damaged (not %2 bytes)").arg(path).arg(kKeySize));
    }
    QByteArray bytes(buffer, kKeySize);
    OPENSSL_cleanse(buffer, sizeof buffer);
    key.assign(bytes);
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return true;
}

bool ProtectionKey::loadOrCreate(const QString& path, ProtectionKey& key, QString* error) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT && !createKeyFile(path, error))
        return false;
    return load(path, key, error);
}
