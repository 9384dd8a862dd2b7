#include "install/ScratchFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

ScratchFiles::ScratchFiles(const QString& folder, const QString& prefix)
{
    QDir().mkpath(folder);
    QByteArray pattern = QFile::encodeName(QDir::cleanPath(folder) + QLatin1Char('/') + prefix + QLatin1String("XXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        m_error = errno;
        return;
    }
    ::close(fd);
    m_base = QFile::decodeName(pattern);
}

ScratchFiles::~ScratchFiles()
{
    for (const QString& f : m_remove) QFile::remove(f);
    if (!m_base.isEmpty() && !m_keepBase) QFile::remove(m_base);
}

QString ScratchFiles::file(const QString& suffix)
{
    const QString path = m_base + suffix;
    m_remove << path;
    return path;
}

bool ScratchFiles::copy(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QFile::remove(target);
    // Made new and private in one step, never through a link planted at the
    // name, and filled through that descriptor: no moment at which the copy
    // is readable by others or its mode is set by path.
    const int fd = ::open(QFile::encodeName(target).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(target);
        return false;
    }
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && out.flush();
    out.close();
    if (!ok) QFile::remove(target);
    return ok;
}
