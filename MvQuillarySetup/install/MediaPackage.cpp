#include "install/MediaPackage.h"

#include "files/FileOwnership.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MediaPackage::ownedSafely(uid_t owner, mode_t mode, uid_t euid)
{
    return FileOwnership::writableOnlyByRootOr(euid, owner, mode);
}

namespace {

struct Registry {
    QMutex mutex;
    std::map<QString, std::weak_ptr<MediaPackage>> held;
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<MediaPackage> MediaPackage::open(const QString& path)
{
    if (path.isEmpty()) return nullptr;
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    for (auto it = r.held.begin(); it != r.held.end();) {
        if (it->second.expired()) it = r.held.erase(it);
        else ++it;
    }
    if (auto it = r.held.find(path); it != r.held.end())
        if (std::shared_ptr<MediaPackage> alive = it->second.lock(); alive && alive->current()) return alive;
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) return nullptr;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return nullptr;
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat folderInfo {}, fileInfo {};
    const bool folderKnown = ::fstat(dir, &folderInfo) == 0;
    ::close(dir);
    if (fd < 0) return nullptr;
    std::shared_ptr<MediaPackage> held(new MediaPackage);
    held->m_path = path;
    held->m_fd = fd;
    const uid_t euid = ::geteuid();
    held->m_safe = folderKnown && ::fstat(fd, &fileInfo) == 0 && S_ISREG(fileInfo.st_mode) &&
                   ownedSafely(fileInfo.st_uid, fileInfo.st_mode, euid) && ownedSafely(folderInfo.st_uid, folderInfo.st_mode, euid);
    r.held[path] = held;
    return held;
}

MediaPackage::~MediaPackage()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool MediaPackage::current() const
{
    struct stat named {}, held {};
    return ::stat(QFile::encodeName(m_path).constData(), &named) == 0 && ::fstat(m_fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_size == held.st_size &&
           named.st_mtim.tv_sec == held.st_mtim.tv_sec && named.st_mtim.tv_nsec == held.st_mtim.tv_nsec &&
           named.st_ctim.tv_sec == held.st_ctim.tv_sec && named.st_ctim.tv_nsec == held.st_ctim.tv_nsec;
}

QString MediaPackage::descriptorPath() const
{
    return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
}
