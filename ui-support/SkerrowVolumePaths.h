#pragma once

#include <QString>

// What the settings store asks of a folder path. Folders are Linux paths;
// network shares are UNC texts ("\\server\share\folder") whose Linux place
// is KnownFolders' UNC folder (<root>/var/lib/quillary/unc/server/share).
class SkerrowVolumePaths {
public:
    // A UNC text as it is; a path inside the UNC place or on a mounted SMB
    // share ("//server/share") as the UNC text of the same folder; anything
    // else (a local folder) empty. True when the result is not empty.
    static bool toUncPath(const QString& path, QString& unc);
    // True for "\\server\share" with a further optional path.
    static bool isUncPath(const QString& path);
    // True for an absolute path of an existing folder on a local volume:
    // false for a relative, missing or network path.
    static bool isLocalVolumePath(const QString& path);
};
