#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// File helpers of the download worker and the TAR stage. Paths are wide
// texts; Windows forms ("C:\dir", "\\?\C:\dir", "\\?\UNC\srv\share",
// "\\srv\share") are mapped to their Linux places through KnownFolders, and
// Linux paths are taken as they are. Linux has no 260-character limit, so the
// long-path form of a path is its normalised absolute form (the "\\?\"
// prefix has no meaning here); paths work up to the system's PATH_MAX.
class LongPathFiles {
public:
    static constexpr uint32_t kBadPathName = 161;

    // Makes path absolute and maps Windows forms to their Linux places.
    // 0 on success; 161 for device paths ("\\.\pipe\x", "\\?\" without a
    // drive or UNC share) and empty paths.
    static uint32_t normalizePath(std::wstring& path);
    // normalizePath; true when it succeeded.
    static bool toLongPathForm(std::wstring& path);
    // out = base/relative, normalised, with its parent folders created (a
    // relative path ending in a separator creates that folder itself).
    // False when relative is absolute or climbs out of base with ".."
    // elements (an archive's entry never writes outside its folder), or a
    // folder cannot be created.
    static bool joinAndPrepare(const std::wstring& base, const std::wstring& relative, std::wstring& out);
    // Creates the folder that contains path, with its parents.
    static bool createParentFolders(const std::wstring& path);
    static bool createParentFoldersLong(const std::wstring& path) { return createParentFolders(path); }
    // Cuts the last element ("/" or "\" separated); false without a separator.
    static bool removeLastComponent(std::wstring& path);
    // A hard link newPath to existingPath ("already exists" counts as done),
    // else a copy that replaces newPath.
    static bool hardLinkOrCopy(const std::wstring& newPath, const std::wstring& existingPath);
    // Converts count UTF-8 bytes into at most count units of buffer; true
    // when that gave a non-zero number of units (then NUL-ended when room).
    static bool utf8ToWide(const char* bytes, wchar_t* buffer, int count);
    // The size of a file; 0 for a folder or when it cannot be queried.
    static uint64_t getFileSize(const std::wstring& path);
    // Deletes folder with everything in it; refuses "" and "/".
    static bool deleteFolderTree(const std::wstring& folder);
    // Looks for a file or folder called name (any letter case) in folder and
    // below, subfolders before the entry's own name, entries in name order;
    // on success name holds the found path.
    static bool findFileInTree(std::wstring& name, const std::wstring& folder);
    // The date as "MMM dd yyyy" in the user's default locale.
    static std::wstring formatDownloadDate(std::time_t time);
    // True when version (leading non-digits skipped, up to four numbers) is
    // at most "1.2"; false for null and for a text without digits.
    static bool isVersionSupported(const wchar_t* version);
};
