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

bool check(const std::string& folder, std::string& error) {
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

std::string WorkFolder::path() { return KnownFolders::tempFolder().toStdString() + "/MvQuillaryUpdater"; }

std::string WorkFolder::file(const std::string& name) { return path() + "/" + name; }

bool WorkFolder::prepare(std::string& error) {
    static Prepared prepared;
    if (!prepared.done) {
        ::mkdir(KnownFolders::tempFolder().toStdString().c_str(), 01777);  // a missing temporary folder
        prepared.ok = check(path(), prepared.error);
        prepared.done = true;
    }
    error = prepared.error;
    return prepared.ok;
}
