#include "util/InstallPath.h"

#include "roots/KnownFolders.h"
#include "util/DriveUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryFile>
#include <cerrno>
#include <vector>

namespace InstallPath {

namespace {

QString place(const std::wstring& windowsPath)
{
    return KnownFolders::fromWindowsPath(QString::fromStdWString(windowsPath));
}

bool hasDriveLetter(const std::wstring& p)
{
    return p.size() >= 2 && p[1] == L':' && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
}

// "C:\" of "C:\a\b\", "\\server\share\" of a UNC path, else empty.
std::wstring rootOf(const std::wstring& p)
{
    if (hasDriveLetter(p)) return p.size() >= 3 && p[2] == L'\\' ? p.substr(0, 3) : p.substr(0, 2);
    if (p.rfind(L"\\\\", 0) == 0) {
        const size_t server = p.find(L'\\', 2);
        const size_t share = server == std::wstring::npos ? std::wstring::npos : p.find(L'\\', server + 1);
        return share == std::wstring::npos ? p : p.substr(0, share + 1);
    }
    return std::wstring();
}

}  // namespace

uint32_t NormalizeInstallPath(std::wstring& path, bool realDrive)
{
    // Blanks around the quotes are trimmed first, so a quoted path with
    // surrounding blanks is unquoted too.
    std::wstring p = path.substr(0, 259);
    StrUtil::TrimString(p, L" \t");
    p = PathUtil::UnquoteSpaces(p);
    StrUtil::TrimString(p, L" \t");
    if (p.empty()) return 1;
    StrUtil::ReplaceAll(p, L"/", L"\\");
    if (p.back() != L'\\') p += L'\\';
    // Canonical: "." and ".." resolved, parts trimmed, empty parts dropped.
    std::vector<std::wstring> parts, kept;
    StrUtil::Split(p, L"\\", parts, false, true);
    for (const auto& part : parts) {
        if (part == L".") continue;
        if (part == L".." && kept.size() > 1) kept.pop_back();
        else if (part != L"..") kept.push_back(part);
    }
    std::wstring rebuilt = p.rfind(L"\\\\", 0) == 0 ? L"\\\\" : L"";
    for (const auto& part : kept) rebuilt += part + L"\\";
    path = rebuilt;
    if (rootOf(rebuilt).size() <= 2) return 0x10;
    if (rebuilt.size() >= 259) return 2;
    if (!hasDriveLetter(rebuilt)) return 4;
    if (realDrive && !DriveUtil::IsAllowedDriveType(rebuilt)) return 8;
    return ValidateInstallFolder(rebuilt, realDrive);
}

uint32_t ValidateInstallFolder(const std::wstring& path, bool realDrive)
{
    const std::wstring root = rootOf(path);
    if (root.empty()) return 0x10;
    std::wstring rest = path.substr(root.size());
    StrUtil::TrimString(rest, L"\\");
    if (rest.empty()) return 0x200;
    const std::wstring checked = realDrive ? path : L"C:\\" + rest;
    const QString folder = place(checked);
    if (QFileInfo(folder).isDir()) {
        if (!realDrive) return 0;
        const uint32_t writable = TestFolderWritable(folder.toStdWString());
        if (writable) return writable;
        return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ? 0 : 0x20;
    }
    // Find the first missing folder, create the path, then remove what was made.
    QString existing = folder;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) existing = QFileInfo(existing).path();
    if (!QDir().mkpath(folder)) {
        const bool denied = QFileInfo::exists(existing) && (!QFileInfo(existing).isDir() || !QFileInfo(existing).isWritable());
        if (denied) return realDrive ? 0x100 : 0;
        return 0x10;
    }
    for (QString f = folder; f.size() > existing.size() && f.startsWith(existing); f = QFileInfo(f).path()) {
        if (!QDir().rmdir(f)) break;
    }
    return 0;
}

uint32_t TestFolderWritable(const std::wstring& folder)
{
    QTemporaryFile file(QString::fromStdWString(folder) + QLatin1String("/_AIAXXXXXX"));
    if (file.open()) return 0;
    return file.error() == QFileDevice::OpenError && !QFileInfo(QString::fromStdWString(folder)).isWritable() ? 0x100 : 0x10;
}

std::wstring GetProgramFilesPath()
{
    return L"C:\\Program Files";
}

std::wstring GetProgramFilesX86Path()
{
    return L"C:\\Program Files (x86)";
}

std::wstring ConvertProgramFilesPath(const std::wstring& path, bool towards32, bool deployment)
{
    const std::wstring p = StrUtil::ToLower(path) + L"\\";
    const std::wstring f64 = StrUtil::ToLower(GetProgramFilesPath()) + L"\\";
    const std::wstring f32 = StrUtil::ToLower(GetProgramFilesX86Path()) + L"\\";
    auto beyondStart = [&](const std::wstring& f) {
        const size_t at = p.find(f);
        return at != std::wstring::npos && at > 3;
    };
    if (towards32) {
        const size_t at = p.find(f64);
        if (at == std::wstring::npos) return path;
        if (deployment && (beyondStart(f64) || beyondStart(f32))) return path;
        std::wstring out = path;
        out.insert(at + f64.size() - 1, L" (x86)");
        return out;
    }
    if (p.find(f32) == std::wstring::npos) return path;
    if (deployment && (beyondStart(f64) || beyondStart(f32))) return path;
    std::wstring out = path;
    StrUtil::ReplaceAll(out, L" (x86)", L"");
    return out;
}

}  // namespace InstallPath
