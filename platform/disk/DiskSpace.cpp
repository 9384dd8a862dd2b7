/*
 * Answers how many bytes an ordinary account can still write at a path by climbing to the nearest
 * existing ancestor and asking statvfs there.
 */
#include "disk/DiskSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <cerrno>

namespace {

// The path itself when it exists, else its nearest existing parent folder.
QString nearestExisting(const QString& path) {
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        // The root is its own parent, so the climb ends here.
        if (parent == current) return QString();
        current = parent;
    }
    return current;
}

}  // namespace

bool DiskSpace::freeBytes(const QString& path, quint64& out) {
    out = 0;
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    const QString existing = nearestExisting(path);
    if (existing.isEmpty()) return false;
    struct statvfs info {};
    int rc;
    do {
        rc = ::statvfs(QFile::encodeName(existing).constData(), &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    // f_bavail counts units of f_frsize; f_bsize stands in when that is zero.
    const quint64 blockSize = info.f_frsize ? info.f_frsize : info.f_bsize;
    out = quint64(info.f_bavail) * blockSize;
    return true;
}
