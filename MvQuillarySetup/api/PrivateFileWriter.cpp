#include "api/PrivateFileWriter.h"

#include "files/DirectoryHandle.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace PrivateFileWriter {

bool Replace(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    int error = 0;
    DirectoryHandle folder = DirectoryHandle::open(info.absolutePath(), error);
    if (!folder.isValid() || !DirectoryHandle::isPlainName(info.fileName())) return false;
    const QString temp = QStringLiteral(".%1.%2").arg(info.fileName()).arg(QRandomGenerator::system()->generate64(), 0, 16);
    const int fd = folder.openFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600, error);
    if (fd < 0) return false;
    qint64 done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || !folder.rename(temp, info.fileName(), error)) {
        folder.removeFile(temp, error);
        return false;
    }
    return true;
}

}  // namespace PrivateFileWriter
