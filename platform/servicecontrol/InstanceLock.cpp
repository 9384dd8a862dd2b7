#include "servicecontrol/InstanceLock.h"

#include "roots/KnownFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::~InstanceLock() { release(); }

QString InstanceLock::nameFor(const QString& prefix, const QString& key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return prefix + QLatin1Char('-') + QString::fromLatin1(digest.toHex());
}

QString InstanceLock::pathFor(const QString& name) {
    return KnownFolders::runFolder() + QLatin1Char('/') + name + QStringLiteral(".lock");
}

InstanceLock::Result InstanceLock::acquire(const QString& name) {
    release();
    m_error.clear();
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        m_error = QStringLiteral("invalid lock name: %1").arg(name);
        return Result::Failed;
    }
    const QString folder = KnownFolders::runFolder();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create %1").arg(folder);
        return Result::Failed;
    }
    const QByteArray path = QFile::encodeName(pathFor(name));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Another account's lock file: a read-only descriptor locks it just as well.
    if (fd < 0 && errno == EACCES) fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno)));
        return Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = QStringLiteral("%1 is not a regular file").arg(QString::fromLocal8Bit(path));
        ::close(fd);
        return Result::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Result::HeldElsewhere;
        m_error = QStringLiteral("cannot lock %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(error)));
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void InstanceLock::release() {
    if (m_fd < 0) return;
    ::close(m_fd);  // closing the only descriptor of the description drops the flock
    m_fd = -1;
}
