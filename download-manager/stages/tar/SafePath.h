#pragma once

#include <cstdint>
#include <string>

// Folder making and copying for the TAR stage (names inside the
// destination are resolved by DestTree).
namespace SafePath {

// Creates path and all missing folders above it. False on failure.
bool makeFolders(const std::string& path);

// The real location of an existing folder, empty when it cannot be resolved.
std::string realPath(const std::string& path);

// Copies fromName in fromDir to toName in toDir (replacing it), neither
// name followed when it is a symbolic link; only a regular file is copied.
bool copyFileAt(int fromDir, const std::string& fromName, int toDir, const std::string& toName);

}  // namespace SafePath
