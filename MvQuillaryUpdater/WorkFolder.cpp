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

// The parent must be a folder that only root or this account may change, so
// that nobody else can have made or can swap the work folder's entry.
bool checkParent(const std::string& parent, std::string& error) {
    // Missing levels are made 0755 (never wider, whatever the umask).
    for (std::size_t at = parent.find('/', 1); ; at = parent.find('/', at + 1)) {
        ::mkdir(parent.substr(0, at).c_str(), 0755);
        if (at == std::string::npos) break;
    }
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "cannot create " + parent + ": " + std::strerror(errno);
        return false;
    }
    if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0) {
        error = parent + " may be changed by another account";
        return false;
    }
    return true;
}

bool check(const std::string& folder, std::string& error) {
    const std::size_t slash = folder.find_last_of('/');
    if (!checkParent(slash == 0 ? std::string("/") : folder.substr(0, slash), error)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = folder + " is not a directory of its own: " + std::strerror(errno);
        return false;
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
