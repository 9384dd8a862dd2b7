#pragma once

#include <string>

// Checks of install folders given in Windows form ("C:\Apps\Product\"), as
// the installer properties carry them; the folders are looked at in their
// places on this machine (KnownFolders). Results are exactly one code:
// 0 usable, 1 empty, 2 259 characters or more, 4 no drive letter, 8 drive
// type not allowed, 0x10 relative / no root / cannot be created, 0x20 exists
// and is not empty, 0x100 access denied, 0x200 a drive root.
namespace InstallPath {

uint32_t NormalizeInstallPath(std::wstring& path, bool realDrive);
uint32_t ValidateInstallFolder(const std::wstring& path, bool realDrive);
// 0 when a file can be made in the folder, 0x100 when that is denied, 0x10 otherwise.
uint32_t TestFolderWritable(const std::wstring& folder);
// The program folders in Windows form.
std::wstring GetProgramFilesPath();
std::wstring GetProgramFilesX86Path();
// Moves a path between the 64-bit and the 32-bit program folder.
std::wstring ConvertProgramFilesPath(const std::wstring& path, bool towards32, bool deployment);

}  // namespace InstallPath
