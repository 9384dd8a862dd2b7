#pragma once

#include <QString>

// What the machine says about the volume that holds a folder: the Linux
// counterparts of a drive's type, its volume label and whether it is a
// substituted drive. Folders are Linux paths (a drive letter's place comes
// from KnownFolders). Mounts come from MountTable; the attributes of block
// devices from sysfs (<root>/sys when it exists, else /sys, so a recorded
// device tree can stand in, as for the mount table).
class DriveInfo {
public:
    // Drive types, numbered as the Windows drive types the setup engine
    // compares against. Values reach callers' logic: never renumber.
    enum Type {
        Unknown = 0,
        NoRootDir = 1,  // the folder does not exist
        Removable = 2,  // a block device whose disk sysfs marks removable (a USB stick, a card)
        Fixed = 3,      // any other local file system (disks, loop images, tmpfs, overlays)
        Remote = 4,     // a network file system (NFS, SMB, sshfs, ...)
        CdRom = 5,      // an optical drive (SCSI peripheral type 5, or the sr driver)
        RamDisk = 6,    // ramfs, or a RAM block device
    };

    // The type of the volume that holds folder (links resolved). NoRootDir
    // when folder does not exist; Unknown when the mount table cannot be read.
    static Type type(const QString& folder);
    // The label of the file system that holds folder: udev's by-label
    // names first (no privilege needed), else the file system's own
    // superblock read through libblkid (needs read access to the device).
    // Empty for a volume without a label, a virtual file system, or when
    // it cannot be read.
    static QString label(const QString& folder);
    // True when folder stands for a folder of another volume rather than a
    // volume of its own, as a substituted drive does: it is a symbolic link
    // to a folder that is not a mount point, or a bind mount of a folder
    // that is also reachable through another mount of the same file system.
    static bool isSubstituted(const QString& folder);
};
