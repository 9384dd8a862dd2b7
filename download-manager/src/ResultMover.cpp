/*
 * Moves a work folder's entries into its parent by renaming. moveUp opens both folders and merge
 * walks them, working through open descriptors and entry names rather than full paths. merge goes
 * on after a failed entry and reports false at the end, so a second run finds only what is left. A
 * source folder that was merged is removed only after its merge has succeeded.
 */
#include "ResultMover.h"

#include "UnpackedDigests.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lists the whole folder before merge renames anything, since changing a folder while reading it
// can skip entries. A failure gives an empty list, but removing a folder that still has entries
// then fails, so it is not taken for success.
std::vector<std::string> names(int dir) {
    std::vector<std::string> out;
    // closedir closes its descriptor, so it gets a duplicate and the caller keeps dir.
    const int fd = ::dup(dir);
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
}

// A link of that name fails to open instead of being followed.
int openFolder(int at, const std::string& name) {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Renames the entry n of from to the same name in into. A file whose digest
// the unpacking recorded keeps it across the rename (UnpackedDigests::moved).
bool moveEntry(int from, int into, const std::string& n, bool regular) {
    // Held open across the rename so that both fstat calls describe the same file; O_NONBLOCK
    // keeps the open from hanging should the entry have become a pipe.
    const int fd = regular ? ::openat(from, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    struct stat before {};
    const bool known = fd >= 0 && ::fstat(fd, &before) == 0;
    const int64_t notBefore = UnpackedDigests::clockNow();
    const bool moved = ::renameat(from, n.c_str(), into, n.c_str()) == 0;
    struct stat after {};
    if (moved && known && ::fstat(fd, &after) == 0) UnpackedDigests::instance().moved(before, after, notBefore);
    if (fd >= 0) ::close(fd);
    return moved;
}

// Moves every entry of from into into (both opened folders).
bool merge(int from, int into, int depth) {
    if (depth > ResultMover::kMaxDepth) return false;
    bool ok = true;
    for (const std::string& n : names(from)) {
        struct stat src, dst;
        if (::fstatat(from, n.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        const bool srcDir = S_ISDIR(src.st_mode);
        if (::fstatat(into, n.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !moveEntry(from, into, n, S_ISREG(src.st_mode))) ok = false;
            continue;
        }
        const bool dstDir = S_ISDIR(dst.st_mode);
        if (srcDir && dstDir) {
            const int a = openFolder(from, n), b = openFolder(into, n);
            const bool merged = a >= 0 && b >= 0 && merge(a, b, depth + 1);
            if (a >= 0) ::close(a);
            if (b >= 0) ::close(b);
            if (!merged || ::unlinkat(from, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (dstDir) {
            ok = false;  // a file of the package where the user has a folder
        } else if (srcDir) {
            // A folder of the package replaces a file or link of that name.
            if (::unlinkat(into, n.c_str(), 0) != 0 || ::renameat(from, n.c_str(), into, n.c_str()) != 0) ok = false;
        } else if (!moveEntry(from, into, n, S_ISREG(src.st_mode))) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

namespace ResultMover {

bool moveUp(const std::string& work) {
    std::string path = work;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    // "/a/b/" has lost its last slash and splits into "/a" and "b"; "/b" has "/" as its parent.
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int into = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (into < 0) return false;
    const int from = openFolder(into, path.substr(slash + 1));
    if (from < 0) {
        // errno is read before close can change it. A missing work folder counts as already moved.
        const bool gone = errno == ENOENT;
        ::close(into);
        return gone;
    }
    bool ok = merge(from, into, 0);
    UnpackedDigests::instance().settle();
    ::close(from);
    if (ok && ::unlinkat(into, path.substr(slash + 1).c_str(), AT_REMOVEDIR) != 0) ok = false;
    ::close(into);
    return ok;
}

}  // namespace ResultMover
