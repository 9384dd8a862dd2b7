/*
 * Copies an open package descriptor into a newly made folder and deletes both again. make()
 * creates the folder, then the file, then its content, and sets the path last. Its failures share
 * one lambda that builds the message and calls remove(), which reads from the folder descriptor
 * and the name what to undo.
 */
#include "PrivatePackageCopy.h"

#include "files/DescriptorCopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PrivatePackageCopy::~PrivatePackageCopy() {
    remove();
}

void PrivatePackageCopy::remove() {
    if (m_folderFd >= 0) {
        // The file goes first, because rmdir removes only an empty folder.
        if (!m_name.isEmpty()) ::unlinkat(m_folderFd, QFile::encodeName(m_name).constData(), 0);
        ::close(m_folderFd);
        m_folderFd = -1;
        ::rmdir(QFile::encodeName(m_folder).constData());
    }
    m_folder.clear();
    m_name.clear();
    m_path.clear();
}

bool PrivatePackageCopy::make(int fd, const QString& parent, const QString& name, QString* error) {
    remove();
    const auto fail = [&](const QString& what) {
        // The text is built before remove(), whose system calls may overwrite errno.
        if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        remove();
        return false;
    };
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        // No system call failed here, so errno is set for the text fail() appends.
        errno = EINVAL;
        return fail(QStringLiteral("the package name %1 is no plain file name").arg(name));
    }
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/instproxy-XXXXXX"));
    if (!::mkdtemp(pattern.data())) return fail(QStringLiteral("cannot make a private folder in %1").arg(parent));
    m_folder = QFile::decodeName(pattern);
    m_folderFd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_folderFd < 0) return fail(QStringLiteral("cannot open %1").arg(m_folder));
    const QByteArray fileName = QFile::encodeName(name);
    const int out = ::openat(m_folderFd, fileName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return fail(QStringLiteral("cannot make %1/%2").arg(m_folder, name));
    // Set only once O_EXCL has created the file, so remove() unlinks nothing that was there
    // before.
    m_name = name;
    const DescriptorCopy::Result copied = DescriptorCopy::copyFrom(fd, 0, out);
    if (!copied.ok()) {
        ::close(out);
        // Restored after close(), which may change errno.
        errno = copied.error;
        if (copied.status == DescriptorCopy::Status::ReadFailed) return fail(QStringLiteral("cannot read the checked package"));
        return fail(QStringLiteral("cannot write %1/%2").arg(m_folder, name));
    }
    const bool synced = ::fsync(out) == 0;
    // A separate statement, so the descriptor is closed even when fsync failed.
    const bool closed = ::close(out) == 0;
    if (!synced || !closed) return fail(QStringLiteral("cannot write %1/%2").arg(m_folder, name));
    m_path = m_folder + QLatin1Char('/') + name;
    return true;
}
