#include "install/ScratchFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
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
    QFile::remove(target);
    if (!QFile::copy(source, target)) return false;
    return QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
