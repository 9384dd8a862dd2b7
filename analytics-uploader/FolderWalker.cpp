#include "FolderWalker.h"

#include "PathUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

FolderWalker::FolderWalker(Callback callback, void* data, const std::string& filter)
    : m_callback(callback), m_data(data), m_filter(filter) {}

int FolderWalker::walk(const std::string& path) {
    // 1. The folder itself may be reached through a link: the caller named it.
    const int folderFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return walkFile(path);  // 2.
    return walkOpenFolder(folderFd, path, 0);
}

// A walk started on a single file: its only entry.
int FolderWalker::walkFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
    std::string parent = PathUtil::parentFolder(path);
    if (parent.empty()) parent = ".";
    const int folderFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    WalkEntry entry;
    entry.name = PathUtil::fileName(path);
    entry.path = PathUtil::join(PathUtil::parentFolder(path), entry.name);
    entry.matched = m_filter.matches(entry.name);
    entry.hasFindData = true;
    entry.mode = info.st_mode;
    entry.folderFd = folderFd;
    entry.hasFileInfo = true;
    entry.size = info.st_size;
    entry.creationTime = info.st_ctime;
    entry.lastAccessTime = info.st_atime;
    entry.lastWriteTime = info.st_mtime;
    if (m_callback) m_callback(entry, m_data);  // 3.
    ::close(folderFd);
    return entry.matched ? 1 : 0;
}

int FolderWalker::walkOpenFolder(int folderFd, const std::string& base, int depth) {
    DIR* listing = ::fdopendir(folderFd);
    if (!listing) {
        ::close(folderFd);
        return 0;
    }
    int count = 0;
    while (const dirent* found = ::readdir(listing)) {
        // 3.
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        struct stat info {};
        if (::fstatat(folderFd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        WalkEntry entry;
        entry.name = found->d_name;
        entry.path = PathUtil::join(base, entry.name);
        entry.matched = m_filter.matches(entry.name);
        entry.hasFindData = true;
        entry.mode = info.st_mode;
        entry.folderFd = folderFd;
        const int result = m_callback ? m_callback(entry, m_data) : Continue;
        // 4.
        if (result == StopFolder) break;
        // 5.
        if (S_ISDIR(info.st_mode) && result != SkipSubfolder && depth + 1 < MaxDepth) {
            const int subFd = ::openat(folderFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subFd >= 0) {
                count += walkOpenFolder(subFd, entry.path, depth + 1);
                WalkEntry after = entry;
                after.matched = false;
                after.hasFindData = false;
                if (m_callback) m_callback(after, m_data);
            }
        }
        // 6.
        if (entry.matched) ++count;
    }
    // 7.
    ::closedir(listing);
    return count;
}
