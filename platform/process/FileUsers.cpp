#include "process/FileUsers.h"

#include "disk/MountTable.h"
#include "process/ProcessList.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kMaxDescriptors = 65536;
constexpr qint64 kMaxMaps = 8 * 1024 * 1024;
constexpr qint64 kMaxMountTable = 16 * 1024 * 1024;
constexpr qint64 kMaxMountTables = 64 * 1024 * 1024;  // all those of one scan together

bool listed(const std::vector<FileUsers::FileId>& files, dev_t device, ino_t inode) {
    return std::find(files.begin(), files.end(), FileUsers::FileId{device, inode}) != files.end();
}

// What the scan needs to know of a mount.
struct Mount {
    dev_t device = 0;
    bool mayWait = false;
};
using MountsById = QHash<int, Mount>;

// The mount tables of the mount namespaces met in one scan, each read once
// (that of a process whose namespace cannot be named, once for the process),
// all of them within kMaxMountTables: mount namespaces are made by any
// account, each with a table of its own.
class NamespaceMounts {
public:
    // The mount of id as the process at base sees it (its own namespace
    // first, then any other read so far: ids are unique machine-wide); null
    // when none is known.
    const Mount* find(const std::string& base, int id) {
        const MountsById& own = of(base);
        const auto at = own.constFind(id);
        if (at != own.constEnd()) return &*at;
        for (const MountsById& other : m_byNamespace) {
            const auto there = other.constFind(id);
            if (there != other.constEnd()) return &*there;
        }
        return nullptr;
    }

private:
    const MountsById& of(const std::string& base) {
        char link[128];
        const ssize_t n = ::readlink((base + "/ns/mnt").c_str(), link, sizeof(link));
        // "mnt:[<n>]", or the process's own folder, which is never such a name.
        const QByteArray key = n > 0 ? QByteArray(link, int(n)) : QByteArray::fromStdString(base);
        const auto known = m_byNamespace.constFind(key);
        if (known != m_byNamespace.constEnd()) return *known;
        return *m_byNamespace.insert(key, read(base + "/mountinfo"));
    }

    MountsById read(const std::string& path) {
        MountsById mounts;
        const QByteArray text = MountTable::readText(QString::fromStdString(path), std::min(kMaxMountTable, m_bytesLeft));
        m_bytesLeft -= text.size();
        for (const MountTable::Entry& entry : MountTable::parse(text))
            if (entry.id >= 0) mounts.insert(entry.id, {makedev(entry.major, entry.minor), FileUsers::mayWait(entry.fsType)});
        return mounts;
    }

    QHash<QByteArray, MountsById> m_byNamespace;
    qint64 m_bytesLeft = kMaxMountTables;
};

// The mount id of descriptor name of the process (its fdinfo's "mnt_id:"
// line), or -1.
int mountIdOf(int fdinfoDir, const char* name) {
    const int fd = ::openat(fdinfoDir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* line = std::strstr(text, "mnt_id:");
    if (!line) return -1;
    char* end = nullptr;
    const long id = std::strtol(line + 7, &end, 10);
    return end != line + 7 && id >= 0 && id <= INT_MAX ? int(id) : -1;
}

bool onDeviceOf(const std::vector<FileUsers::FileId>& files, dev_t device) {
    return std::any_of(files.begin(), files.end(), [device](const FileUsers::FileId& f) { return f.device == device; });
}

// The file at name under dir (AT_EMPTY_PATH in flags: dir itself), on the
// mount of mountId (-1: unknown) as the process at base sees it, is one of
// files. On a file system that may never answer it is passed over unless
// one of files lies there; otherwise it is compared by the attributes the
// kernel holds, without asking the file system.
bool isOneOf(int dir, const char* name, int flags, int mountId, const std::string& base,
             const std::vector<FileUsers::FileId>& files, NamespaceMounts& mounts) {
    const Mount* mount = mountId >= 0 ? mounts.find(base, mountId) : nullptr;
    if (mount && mount->mayWait && !onDeviceOf(files, mount->device)) return false;
    struct statx st {};
    return ::statx(dir, name, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) == 0 && S_ISREG(st.stx_mode) &&
           listed(files, makedev(st.stx_dev_major, st.stx_dev_minor), ino_t(st.stx_ino));
}

// The program the process runs is one of files. Its mappings do not always
// name it as the file system does (an overlay or a btrfs subvolume maps the
// file under another device), so the program itself is looked at too: held
// by a path-only descriptor, which asks no file system, so that its mount is
// known before anything is asked of it.
bool runs(const std::string& base, const std::vector<FileUsers::FileId>& files, NamespaceMounts& mounts) {
    const int fd = ::open((base + "/exe").c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const int mountId = mountIdOf(AT_FDCWD, ("/proc/self/fdinfo/" + std::to_string(fd)).c_str());
    const bool found = isOneOf(fd, "", AT_EMPTY_PATH, mountId, base, files, mounts);
    ::close(fd);
    return found;
}

// One of the process's descriptors is one of files (isOneOf). Only
// descriptors on a path are looked at (sockets, pipes and anonymous inodes
// are no files).
bool holds(const std::string& base, const std::vector<FileUsers::FileId>& files, NamespaceMounts& mounts) {
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) return false;
    const int infoDir = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool found = false;
    const int dir = ::dirfd(fds);
    for (size_t seen = 0; !found && seen < kMaxDescriptors; ++seen) {
        const dirent* entry = ::readdir(fds);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        // A path too long for the kernel to name (ENAMETOOLONG) is a path too.
        char target[2];
        const ssize_t named = ::readlinkat(dir, entry->d_name, target, sizeof(target));
        if (named < 0 ? errno != ENAMETOOLONG : named == 0 || target[0] != '/') continue;
        const int mountId = infoDir >= 0 ? mountIdOf(infoDir, entry->d_name) : -1;
        found = isOneOf(dir, entry->d_name, 0, mountId, base, files, mounts);
    }
    if (infoDir >= 0) ::close(infoDir);
    ::closedir(fds);
    return found;
}

// One of the mapping lines of text is one of files ("start-end perms offset
// major:minor inode path" a line, numbers of the device in hexadecimal).
bool mapsLineIsOneOf(const char* at, size_t size, const std::vector<FileUsers::FileId>& files) {
    const std::string line(at, size);
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) != 3 || inode == 0) return false;
    return listed(files, makedev(major, minor), ino_t(inode));
}

// One of the process's mappings is one of files. The table is read in
// pieces (at most kMaxMaps bytes in all) and the reading stops at the first
// match, so a scan over every process holds one small buffer.
bool maps(const std::string& base, const std::vector<FileUsers::FileId>& files) {
    const int fd = ::open((base + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr size_t kPiece = 64 * 1024;
    std::string pending;  // the start of a line the last piece cut
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    char* const piece = buffer.get();
    qint64 total = 0;
    bool found = false;
    while (!found && total < kMaxMaps) {
        const ssize_t n = ::read(fd, piece, size_t(std::min<qint64>(qint64(kPiece), kMaxMaps - total)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        const char* at = piece;
        const char* const end = piece + n;
        while (!found && at < end) {
            const char* next = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!next) {
                pending.append(at, size_t(end - at));
                break;
            }
            if (pending.empty()) {
                found = mapsLineIsOneOf(at, size_t(next - at), files);
            } else {
                pending.append(at, size_t(next - at));
                found = mapsLineIsOneOf(pending.data(), pending.size(), files);
                pending.clear();
            }
            at = next + 1;
        }
    }
    if (!found && !pending.empty()) found = mapsLineIsOneOf(pending.data(), pending.size(), files);
    ::close(fd);
    return found;
}

QString commandName(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly)) name = QString::fromUtf8(comm.read(64)).trimmed();
    if (name.isEmpty()) name = QFileInfo(ProcessList::imagePath(pid)).fileName();
    if (name.isEmpty()) name = QString::number(pid);
    return name.replace(QLatin1Char(':'), QLatin1Char('_'));
}

}  // namespace

bool FileUsers::idOf(const QString& path, FileId& id) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

std::vector<FileUsers::User> FileUsers::of(const std::vector<FileId>& files, size_t maxProcesses) {
    std::vector<User> users;
    if (files.empty()) return users;
    const pid_t self = ::getpid();
    NamespaceMounts mounts;
    for (const pid_t pid : ProcessList::processIds(maxProcesses)) {
        if (pid == self) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        if (runs(base, files, mounts) || holds(base, files, mounts) || maps(base, files)) users.push_back({pid, commandName(pid)});
    }
    return users;
}

bool FileUsers::mayWait(const QString& fsType) {
    static const char* const kWaiting[] = {
        "fuse",   "fuseblk", "nfs",       "nfs4",   "cifs",    "smb3",   "smbfs",  "ncpfs",   "9p",
        "afs",    "ceph",    "coda",      "glusterfs", "lustre", "gfs2",  "ocfs2",  "orangefs", "pvfs2",
        "gpfs",   "beegfs",  "davfs",     "virtiofs",
    };
    if (fsType.startsWith(QLatin1String("fuse."))) return true;
    for (const char* type : kWaiting)
        if (fsType == QLatin1String(type)) return true;
    return false;
}
