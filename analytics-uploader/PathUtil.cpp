#include "PathUtil.h"

#include "FolderWalker.h"
#include "files/OwnedFolder.h"
#include "roots/KnownFolders.h"

#include <QFile>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

std::string PathUtil::join(const std::string& base, const std::string& part) {
    if (base.empty()) return part;
    std::string joined = base;
    if (joined.back() != '/' && (part.empty() || part.front() != '/')) joined += '/';
    joined += part;
    return base.front() == '.' ? joined : canonical(joined);
}

std::string PathUtil::parentFolder(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

std::string PathUtil::fileName(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string PathUtil::extension(const std::string& path) {
    const std::string name = fileName(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string PathUtil::root(const std::string& path) {
    const std::string whole = canonical(path);
    if (!whole.empty() && whole.front() == '/') return "/";
    return whole.substr(0, whole.find('/'));
}

std::string PathUtil::absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return canonical(path);
    return canonical(currentFolder() + "/" + path);
}

std::string PathUtil::canonical(const std::string& path) {
    if (path.empty()) return path;
    const bool rooted = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    if (result.empty()) result = ".";
    return result.size() > PATH_MAX ? path : result;
}

bool PathUtil::samePath(const std::string& first, const std::string& second) {
    return absolute(first) == absolute(second);
}

std::string PathUtil::currentFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    return ::getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

std::string PathUtil::tempFolder() {
    const QString folder = KnownFolders::userTempFolder();
    if (OwnedFolder::prepare(folder, OwnedFolder::Access::Private) == OwnedFolder::Status::Refused) return std::string();
    return QFile::encodeName(folder).toStdString();
}

std::string PathUtil::commonAppDataFolder() { return QFile::encodeName(KnownFolders::commonAppData()).toStdString(); }

namespace {

int addFileSize(const WalkEntry& entry, void* data) {
    struct stat info {};
    if (entry.hasFindData && S_ISREG(entry.mode) &&
        ::fstatat(entry.folderFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        *static_cast<std::int64_t*>(data) += info.st_size;
    return FolderWalker::Continue;
}

bool isMountPoint(const std::string& path, const struct stat& info) {
    if (PathUtil::canonical(path) == "/") return true;
    struct stat parent {};
    return ::stat((path + "/..").c_str(), &parent) == 0 && parent.st_dev != info.st_dev;
}

}  // namespace

std::int64_t PathUtil::size(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    if (!S_ISDIR(info.st_mode)) return info.st_size;
    if (isMountPoint(path, info)) {
        struct statvfs volume {};
        if (::statvfs(path.c_str(), &volume) != 0) return -1;
        return static_cast<std::int64_t>(volume.f_blocks) * static_cast<std::int64_t>(volume.f_frsize);
    }
    std::int64_t total = 0;
    FolderWalker(addFileSize, &total).walk(path);
    return total;
}

bool PathUtil::deleteFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}
