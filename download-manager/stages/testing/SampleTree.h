#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A folder tree with what the TAR stage must reproduce: names longer than 100
// bytes, a path longer than 248 characters, hard links (target before and
// after the link in archive order), relative symbolic links to a file and a
// folder, empty folders, empty and odd-sized files, a read-only file, a
// compressible text file and an incompressible one.
namespace SampleTree {

// Creates the tree in root (which must not exist yet). bulkBytes sets the size
// of the two large files. False when something could not be made.
bool make(const std::string& root, size_t bulkBytes = 3 << 20);

// Total bytes of the tree's regular files counted once per name (hard links
// count each time), as the TAR stage reports them.
uint64_t fileBytes(const std::string& root);

// Packs root's contents with GNU tar in the given format ("gnu", "ustar",
// "v7"), names relative to root. Empty when tar fails.
std::vector<uint8_t> pack(const std::string& root, const std::string& format = "gnu");

// True when `diff -r --no-dereference` finds a and b identical.
bool same(const std::string& a, const std::string& b);

// A fresh temporary folder (under TMPDIR or /tmp), removed by the caller.
std::string tempFolder(const std::string& tag);

}  // namespace SampleTree
