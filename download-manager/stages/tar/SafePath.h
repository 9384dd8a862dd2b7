#pragma once

#include <cstdint>
#include <string>

// Paths of unpacked entries, kept inside their destination folder.
namespace SafePath {

// Joins a relative name from an archive or a copy list to base. False when
// the name is absolute, carries a drive or UNC prefix, or climbs above base
// with "..". "." parts and repeated separators are dropped; *out is base for
// a name that reduces to nothing (allowed only when allowSelf).
bool joinInside(const std::string& base, const std::string& name, std::string* out, bool allowSelf = false);

// The folder part of a joined path (everything before its last "/").
std::string parentOf(const std::string& path);

// Creates path and all missing folders above it. False on failure.
bool makeFolders(const std::string& path);

// True when the real location of folder (symbolic links resolved) is
// realBase or below it.
bool folderInside(const std::string& realBase, const std::string& folder);

// The real location of an existing folder, empty when it cannot be resolved.
std::string realPath(const std::string& path);

// Copies a regular file, replacing target. False on failure.
bool copyFile(const std::string& from, const std::string& to);

// The same within opened folders: fromName in fromDir to toName in toDir,
// neither name followed when it is a symbolic link.
bool copyFileAt(int fromDir, const std::string& fromName, int toDir, const std::string& toName);

}  // namespace SafePath
