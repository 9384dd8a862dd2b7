#pragma once

#include <cstdint>
#include <string>

// Path functions of the uploader on byte text with "/" separators (Linux
// paths need not be UTF-8, so they are never converted). Places of the
// system come from the roots layer.
class PathUtil {
public:
    // base and part with one "/" between (none added when base ends with "/"
    // or part begins with one). A base that does not begin with "." is
    // joined and made canonical; an empty base gives part.
    static std::string join(const std::string& base, const std::string& part);
    // The path without its last component: "/a/b" gives "/a", "/a" gives
    // "/", "a" gives "" (trailing separators are dropped first).
    static std::string parentFolder(const std::string& path);
    // The last component ("" for "/" or an empty path).
    static std::string fileName(const std::string& path);
    // The file name's extension with its dot ("a.json" gives ".json",
    // ".json" gives ".json"); empty when the name has no dot.
    static std::string extension(const std::string& path);
    // The canonical path cut after its first component: "/" for an absolute
    // path, the first component of a relative one.
    static std::string root(const std::string& path);
    // A relative path joined to the current folder, then made canonical.
    static std::string absolute(const std::string& path);
    // "." components and repeated separators removed, ".." taken back
    // textually (never above "/"; kept at the start of a relative path).
    // The path unchanged when the result would be longer than PATH_MAX.
    static std::string canonical(const std::string& path);
    // The absolute forms of both paths are the same text (Linux names are
    // case-sensitive, so case counts).
    static bool samePath(const std::string& first, const std::string& second);
    // The process's current folder ("" when it cannot be read).
    static std::string currentFolder();
    // The calling user's private temporary folder (roots layer), or "" when
    // it cannot be made or is not the user's own.
    static std::string tempFolder();
    // The common application data folder (roots layer), no trailing "/".
    static std::string commonAppDataFolder();
    // Of a file its size; of a folder the total size of the files below it
    // (links not followed); of a mount point the file system's total size;
    // -1 when nothing can be read.
    static std::int64_t size(const std::string& path);
    // Removes the file (never a folder; a link itself, not its target).
    static bool deleteFile(const std::string& path);
};
