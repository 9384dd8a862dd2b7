#pragma once

#include <string>

// Drive letters of the places web downloads go to.
namespace WebPaths {

// The drive ("C:", upper case, no separator) of a path: its own letter for a
// Windows path, else the drive whose place (platform/roots: the system
// drive, <root>/var/lib/quillary/drive_<letter>) holds the path; empty when
// none does.
std::wstring DriveOf(const std::wstring& path);

}  // namespace WebPaths
