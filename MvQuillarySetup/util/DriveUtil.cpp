#include "util/DriveUtil.h"

#include "disk/DriveInfo.h"
#include "roots/KnownFolders.h"

#include <QFileInfo>
#include <QString>

namespace DriveUtil {

namespace {

bool hasDriveLetter(const std::wstring& p)
{
    return p.size() >= 2 && p[1] == L':' && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
}

bool isUnc(const std::wstring& p)
{
    return p.size() > 2 && (p.rfind(L"\\\\", 0) == 0 || p.rfind(L"//", 0) == 0);
}

// The folder standing for the drive of path; empty when path names none.
QString placeOfDrive(const std::wstring& path)
{
    if (hasDriveLetter(path)) return KnownFolders::driveRootOf(QString::fromStdWString(path.substr(0, 2)));
    if (!path.empty() && path[0] == L'/') return QString::fromStdWString(path);
    return QString();
}

bool isSystemDrive(const std::wstring& path)
{
    return hasDriveLetter(path) && (path[0] == L'C' || path[0] == L'c');
}

}  // namespace

unsigned GetDriveType(const std::wstring& path)
{
    if (isUnc(path)) return DriveInfo::Remote;
    QString place = placeOfDrive(path);
    if (place.isEmpty()) return DriveInfo::NoRootDir;
    if (isSystemDrive(path) || !hasDriveLetter(path)) {
        while (!place.isEmpty() && place != QLatin1String("/") && !QFileInfo::exists(place))
            place = QFileInfo(place).path();
    }
    return DriveInfo::type(place);
}

void GetRemovableDrives(std::vector<std::wstring>& drives)
{
    drives.clear();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring root = std::wstring(1, letter) + L":\\";
        const unsigned type = GetDriveType(root);
        if (type == DriveInfo::Removable || type == DriveInfo::CdRom) drives.push_back(root);
    }
}

bool IsAllowedDriveType(const std::wstring& path)
{
    const unsigned type = GetDriveType(path);
    return type == DriveInfo::Fixed || type == DriveInfo::Removable || type == DriveInfo::Remote;
}

bool IsSubstDrive(const std::wstring& path)
{
    if (!hasDriveLetter(path)) return false;
    const QString place = placeOfDrive(path);
    return !place.isEmpty() && DriveInfo::isSubstituted(place);
}

std::wstring GetVolumeLabel(const std::wstring& root)
{
    const QString place = placeOfDrive(root);
    if (place.isEmpty() || !QFileInfo(place).isDir()) return std::wstring();
    return DriveInfo::label(place).toStdWString();
}

}  // namespace DriveUtil
