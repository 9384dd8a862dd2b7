#include "WorkFolder.h"

#include "roots/KnownFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Prepared {
    bool done = false;
    bool ok = false;
    std::string error;
};

// A folder on the way to the work folder may be changed only by root or this
// account (a shared folder such as /tmp passes when its sticky bit keeps
// others from renaming or removing what is not theirs), so nobody else can
// have made or can swap an entry on the way.
bool safeLevel(int fd, const std::string& where, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "cannot inspect " + where + ": " + std::strerror(errno);
        return false;
    }
    if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || ((info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0)) {
        error = where + " may be changed by another account";
        return false;
    }
    return true;
}

bool check(const std::string& folder, std::string& error) {
    if (folder.empty() || folder[0] != '/') {
        error = "the work folder " + folder + " is not an absolute path";
        return false;
    }
    // Walked from "/" one level at a time, each level checked on its own
    // descriptor; missing levels are made 0755 (never wider, whatever the
    // umask), the work folder itself 0700, never through a link.
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string where = "/";
    std::size_t at = 1;
    while (fd >= 0) {
        if (!safeLevel(fd, where, error)) break;
        const std::size_t slash = folder.find('/', at);
        const std::string name = folder.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const bool last = slash == std::string::npos;
        if (name.empty() || name == "." || name == "..") {
            if (last) {
                error = "the work folder " + folder + " has no name of its own";
                break;
            }
            at = slash + 1;
            continue;
        }
        where = folder.substr(0, last ? folder.size() : slash);
        if (::mkdirat(fd, name.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) {
            error = "cannot create " + where + ": " + std::strerror(errno);
            break;
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0));
        ::close(fd);
        fd = next;
        if (fd < 0) {
            error = where + " is not a directory of its own: " + std::strerror(errno);
            return false;
        }
        if (!last) {
            at = slash + 1;
            continue;
        }
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0;
        if (!ok) {
            error = "cannot inspect " + folder + ": " + std::strerror(errno);
        } else if (info.st_uid != ::geteuid()) {
            ok = false;
            error = folder + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
        } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
            ok = false;
            error = "cannot restrict " + folder + ": " + std::strerror(errno);
        }
        ::close(fd);
        return ok;
    }
    if (fd >= 0) ::close(fd);
    else if (error.empty()) error = "cannot open /: " + std::string(std::strerror(errno));
    return false;
}

}  // namespace

std::string WorkFolder::path() {
    const QString base = ::geteuid() == 0 ? KnownFolders::commonAppData() + QStringLiteral("/Melverin/SDS")
                                          : KnownFolders::localAppData();
    return base.toStdString() + "/MvQuillaryUpdater";
}

std::string WorkFolder::file(const std::string& name) { return path() + "/" + name; }

bool WorkFolder::prepare(std::string& error) {
    static Prepared prepared;
    if (!prepared.done) {
        prepared.ok = check(path(), prepared.error);
        prepared.done = true;
    }
    error = prepared.error;
    return prepared.ok;
}
