#pragma once

#include <string>
#include <vector>

// Drives of the setup engine. Drive letters are the places KnownFolders
// gives them ("E:" is <root>/var/lib/quillary/drive_e, which an
// administrator makes a mount point of, or a link to one); what the drive
// is comes from its mount (DriveInfo). A path of this machine ("/media/x")
// is its own drive.
namespace DriveUtil {

// The Windows drive type of the root of path: 0 unknown, 1 no such drive,
// 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk. The system drive
// ("C:") always exists; its type is that of the nearest existing folder of
// its place. A UNC path ("\\server\share") is remote.
unsigned GetDriveType(const std::wstring& path);
// Empties drives, then adds "X:\" (upper case, in letter order) for every
// drive letter A to Z whose drive is removable or a CD-ROM.
void GetRemovableDrives(std::vector<std::wstring>& drives);
// True when the drive of path is fixed, removable or remote.
bool IsAllowedDriveType(const std::wstring& path);
// True when the drive of path is a substituted drive: its place is a link
// to, or a bind mount of, a folder of another volume.
bool IsSubstDrive(const std::wstring& path);
// The label of the volume of the root path ("E:\"); empty when it has none
// or it cannot be read.
std::wstring GetVolumeLabel(const std::wstring& root);

}  // namespace DriveUtil
