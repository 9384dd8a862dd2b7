#include "util/FileUtil.h"

#include "msg/MsgUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "versionresource/VersionResource.h"
#include "versionresource/VersionStrings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cwchar>

namespace FileUtil {

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// Copies one file or folder tree; a shell-like result (0, 1026 path not
// found, 0x10003 access denied, 206 too long, other).
uint32_t copyEntry(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    if (!info.exists()) return 1026;
    if (target.size() >= 4096) return 206;
    if (info.isDir()) {
        if (!QDir().mkpath(target)) return 0x10003;
        const QDir dir(source);
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const uint32_t rc = copyEntry(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name);
            if (rc) return rc;
        }
        return 0;
    }
    if (QFileInfo::exists(target)) QFile::remove(target);
    if (!QFile::copy(source, target)) return QFileInfo(QFileInfo(target).path()).isWritable() ? 266 : 0x10003;
    return 0;
}

// The sources a name stands for: a wildcard name expands within its folder.
QStringList expand(const QString& from, const QString& name)
{
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) return {QDir::cleanPath(from + QLatin1Char('/') + name)};
    const QFileInfo pattern(from + QLatin1Char('/') + name);
    QStringList out;
    for (const QFileInfo& e : QDir(pattern.path()).entryInfoList({pattern.fileName()}, QDir::AllEntries | QDir::NoDotAndDotDot))
        out << e.filePath();
    return out;
}

uint32_t runCopy(const std::wstring& from, const std::wstring& to, const std::vector<std::wstring>& names)
{
    for (;;) {
        uint32_t shell = 0;
        QString first;
        for (const auto& name : names) {
            for (const QString& source : expand(qs(from), qs(name))) {
                if (first.isEmpty()) first = source;
                QString relative = QDir(qs(from)).relativeFilePath(source);
                shell = copyEntry(source, QDir::cleanPath(qs(to) + QLatin1Char('/') + relative));
                if (shell) break;
            }
            if (shell) break;
        }
        if (shell == 0) return 0;
        if (first.isEmpty()) first = qs(from);
        if (shell == 1223) {
            const std::wstring text = FormatResourceString(39, first.toStdWString(), to);
            if (MsgUtil::ThrowUserMessage(0, text, 5) == 2) return 1223;
            continue;
        }
        const uint32_t mapped = MapShellError(shell);
        MsgUtil::ThrowUserMessage(0, GetSystemErrorText(mapped) + FormatResourceString(331, first.toStdWString(), to), 0x10);
        return mapped;
    }
}

// Up to four numbers from the first digit on, each kept in 16 bits.
void versionFields(const wchar_t* text, uint16_t fields[4])
{
    fields[0] = fields[1] = fields[2] = fields[3] = 0;
    const wchar_t* p = text;
    while (*p && !(*p >= L'0' && *p <= L'9')) ++p;
    for (int i = 0; i < 4 && *p; ++i) {
        uint32_t value = 0;
        while (*p >= L'0' && *p <= L'9') value = value * 10 + uint32_t(*p++ - L'0');
        fields[i] = uint16_t(value);
        if (*p != L'.') break;
        ++p;
    }
}

void setMessage(wchar_t* message, unsigned* size, const std::wstring& text)
{
    if (!message || !size || *size == 0) return;
    const size_t n = std::min<size_t>(text.size(), *size - 1);
    std::wmemcpy(message, text.data(), n);
    message[n] = 0;
}

}  // namespace

uint32_t MapShellError(uint32_t shellResult)
{
    switch (shellResult) {
    case 1026: return 3;
    case 0x10003: return 5;
    case 206: return 206;
    default: return 266;
    }
}

uint32_t CopyFileList(const std::wstring& from, const std::wstring& to, const std::vector<std::wstring>& names,
                      bool oneOperation)
{
    if (names.empty()) return 0;
    for (const auto& name : names) {
        std::wstring target = PathUtil::CombinePath(to, name);
        if (!PathUtil::IsDirectory(PathUtil::CombinePath(from, name))) PathUtil::RemoveFileSpec(target);
        if (!PathUtil::FileExists(target)) QDir().mkpath(qs(target));
    }
    if (oneOperation) return runCopy(from, to, names);
    for (const auto& name : names) {
        const uint32_t rc = runCopy(from, to, {name});
        if (rc) return rc;
    }
    return 0;
}

void ListMissingEntries(const std::wstring& from, const std::wstring& to, std::vector<std::wstring>& out)
{
    for (const QString& name : QDir(qs(from)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!QFileInfo::exists(qs(to) + QLatin1Char('/') + name)) out.push_back(name.toStdWString());
}

bool CompareVersionText(const wchar_t* first, const wchar_t* second, bool atLeast, wchar_t* message, unsigned* size)
{
    if (!first || !second) {
        setMessage(message, size, GetSystemErrorText(87));
        return false;
    }
    uint16_t a[4], b[4];
    versionFields(first, a);
    versionFields(second, b);
    bool ok = true;
    if (atLeast) {
        for (int i = 0; i < 4; ++i) {
            if (a[i] != b[i]) {
                ok = b[i] > a[i];
                break;
            }
        }
    } else {
        ok = std::equal(a, a + 4, b);
    }
    if (!ok)
        setMessage(message, size,
                   FormatStringV(L"The specified version %d.%d.%d.%d is lower than the version %d.%d.%d.%d installed on this machine.",
                                 a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]));
    return ok;
}

bool CheckFileVersion(const wchar_t* path, const wchar_t* version, bool atLeast, wchar_t* message, unsigned* size)
{
    if (!path || !version || !size || *size == 0) {
        setMessage(message, size, GetSystemErrorText(87));
        return false;
    }
    uint32_t ms = 0, ls = 0;
    const uint32_t rc = GetFileVersionNumbers(path, ms, ls);
    if (rc) {
        setMessage(message, size, GetSystemErrorText(rc));
        return false;
    }
    const std::wstring installed = FormatStringV(L"%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    return CompareVersionText(version, installed.c_str(), atLeast, message, size);
}

int CompareVersionStrings(const std::wstring& a, const std::wstring& b)
{
    std::vector<std::wstring> x, y;
    StrUtil::Split(a, L".", x, false, true);
    StrUtil::Split(b, L".", y, false, true);
    const size_t common = std::min(x.size(), y.size());
    for (size_t i = 0; i < common; ++i) {
        const int l = StrUtil::StrToInt(x[i]), r = StrUtil::StrToInt(y[i]);
        if (l != r) return l > r ? 1 : -1;
    }
    if (x.size() == y.size()) return 0;
    return x.size() > y.size() ? 1 : -1;
}

uint32_t GetFileVersionNumbers(const std::wstring& path, uint32_t& ms, uint32_t& ls)
{
    ms = ls = 0;
    if (!PathUtil::FileExists(path)) return 2;
    VersionResource::FixedFileInfo info;
    if (!VersionResource::read(qs(path), info)) return 1813;  // the resource type is not in the file
    ms = info.fileVersionMS;
    ls = info.fileVersionLS;
    return 0;
}

bool GetVersionString(const std::wstring& path, const std::wstring& name, std::wstring& value)
{
    QString text;
    if (!VersionStrings::value(qs(path), qs(name), text)) return false;
    value = text.toStdWString();
    return true;
}

bool IsExeFile(const std::wstring& path)
{
    return StrUtil::EqualsNoCase(PathUtil::FindExtension(path), L".exe");
}

bool IsQPWExecutable(const std::wstring& path)
{
    std::wstring value;
    return IsExeFile(path) && GetVersionString(path, L"InternalName", value)
           && StrUtil::EqualsNoCase(value, L"MelverinQuelpatch.exe");
}

bool IsTrelliumPackage(const std::wstring& path)
{
    std::wstring value;
    return IsExeFile(path) && GetVersionString(path, L"ProductName", value) && StrUtil::EqualsNoCase(value, L"Melverin Trellium");
}

std::wstring CreateGuidString()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdWString();
}

bool IsGuidString(const wchar_t* text)
{
    if (!text || !*text) return false;
    const std::wstring bare = StrUtil::StripBraces(text);
    if (bare.size() != 36) return false;
    return !QUuid::fromString(QString::fromStdWString(L"{" + bare + L"}")).isNull()
           || bare == L"00000000-0000-0000-0000-000000000000";
}

std::wstring GetRootDrive(const std::wstring& path)
{
    if (path.size() >= 2 && path[1] == L':') return StrUtil::ToUpper(path.substr(0, 2));
    return path.empty() || path[0] != L'/' ? std::wstring() : L"/";
}

}  // namespace FileUtil
