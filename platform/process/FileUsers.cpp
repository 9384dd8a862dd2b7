#include "process/FileUsers.h"

#include "process/ProcessList.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxDescriptors = 65536;
constexpr qint64 kMaxMaps = 8 * 1024 * 1024;

bool listed(const std::vector<FileUsers::FileId>& files, dev_t device, ino_t inode) {
    return std::find(files.begin(), files.end(), FileUsers::FileId{device, inode}) != files.end();
}

// One of the process's descriptors, or the program it runs, is one of files.
bool holds(const std::string& base, const std::vector<FileUsers::FileId>& files) {
    struct stat st {};
    if (::stat((base + "/exe").c_str(), &st) == 0 && listed(files, st.st_dev, st.st_ino)) return true;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) return false;
    bool found = false;
    const int dir = ::dirfd(fds);
    for (size_t seen = 0; !found && seen < kMaxDescriptors; ++seen) {
        const dirent* entry = ::readdir(fds);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        // Follows the descriptor's link to what it has open.
        if (::fstatat(dir, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) found = listed(files, st.st_dev, st.st_ino);
    }
    ::closedir(fds);
    return found;
}

// One of the process's mappings is one of files ("start-end perms offset
// major:minor inode path" a line, numbers of the device in hexadecimal).
bool maps(const std::string& base, const std::vector<FileUsers::FileId>& files) {
    QFile file(QString::fromStdString(base + "/maps"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray text = file.read(kMaxMaps);
    const char* at = text.constData();
    const char* const end = at + text.size();
    while (at < end) {
        const char* next = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!next) next = end;
        const std::string line(at, size_t(next - at));
        at = next + 1;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) != 3 || inode == 0) continue;
        if (listed(files, makedev(major, minor), ino_t(inode))) return true;
    }
    return false;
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
    for (const pid_t pid : ProcessList::processIds(maxProcesses)) {
        if (pid == self) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        if (holds(base, files) || maps(base, files)) users.push_back({pid, commandName(pid)});
    }
    return users;
}
