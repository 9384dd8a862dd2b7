#include "util/PathUtil.h"

#include "files/DirectoryTree.h"
#include "roots/KnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace PathUtil {

namespace {

QString native(const std::wstring& path)
{
    QString text = QString::fromStdWString(path);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::toNativeSeparators(text);
}

}  // namespace

void AddTrailingBackslash(std::wstring& path)
{
    QString text = native(path);
    if (!text.endsWith(QDir::separator())) text += QDir::separator();
    path = text.toStdWString();
}

void RemoveTrailingBackslash(std::wstring& path)
{
    QString text = native(path);
    while (text.size() > 1 && text.endsWith(QDir::separator())) text.chop(1);
    path = text.toStdWString();
}

void RemoveFileSpec(std::wstring& path)
{
    path = QDir::toNativeSeparators(QFileInfo(native(path)).path()).toStdWString();
}

std::wstring CombinePath(const std::wstring& first, const std::wstring& second)
{
    if (first.empty()) return std::wstring();
    if (second.empty()) return first;
    return QDir::toNativeSeparators(QDir::cleanPath(native(first) + QLatin1Char('/') + native(second))).toStdWString();
}

std::wstring QuotePath(const std::wstring& text)
{
    if (text.find(L'"') != std::wstring::npos) return text;
    return L"\"" + text + L"\"";
}

std::wstring FindFileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FindExtension(const std::wstring& path)
{
    const std::wstring name = FindFileName(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

std::wstring UnquoteSpaces(const std::wstring& text)
{
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') return text.substr(1, text.size() - 2);
    return text;
}

bool FileExists(const std::wstring& path)
{
    return !path.empty() && QFileInfo::exists(native(path));
}

bool IsDirectory(const std::wstring& path)
{
    return !path.empty() && QFileInfo(native(path)).isDir();
}

bool IsRelative(const std::wstring& path)
{
    return QFileInfo(native(path)).isRelative();
}


bool ExpandEnvString(std::wstring& text)
{
    static const QRegularExpression variable(QStringLiteral("%([A-Za-z0-9_()]+)%"));
    static const QStringList known = {QStringLiteral("programdata"), QStringLiteral("allusersprofile"),
                                      QStringLiteral("programfiles"), QStringLiteral("programfiles(x86)"),
                                      QStringLiteral("systemdrive"), QStringLiteral("public"), QStringLiteral("appdata"),
                                      QStringLiteral("localappdata"), QStringLiteral("userprofile"),
                                      QStringLiteral("temp"), QStringLiteral("tmp")};
    QString in = QString::fromStdWString(text);
    QString out;
    int last = 0;
    auto it = variable.globalMatch(in);
    while (it.hasNext()) {
        const auto m = it.next();
        out += in.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (known.contains(name.toLower())) out += KnownFolders::fromWindowsPath(m.captured(0));
        else if (qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) out += qEnvironmentVariable(name.toLocal8Bit().constData());
        else out += m.captured(0);
        last = m.capturedEnd();
    }
    out += in.mid(last);
    static const QRegularExpression windowsForm(QStringLiteral("^[A-Za-z]:|\\\\"));
    if (out.contains(windowsForm)) out = KnownFolders::fromWindowsPath(out);
    text = out.toStdWString();
    return true;
}


bool ExpandEnvStringCopy(const std::wstring& text, std::wstring& out)
{
    out = text;
    return ExpandEnvString(out);
}

void ReplaceText(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    if (from.empty()) return;
    const QString needle = QString::fromStdWString(from);
    QString result = QString::fromStdWString(text);
    result.replace(needle, QString::fromStdWString(to), Qt::CaseInsensitive);
    text = result.toStdWString();
}

std::wstring GetLongPath(const std::wstring& path)
{
    const QFileInfo info(native(path));
    if (path.empty() || !info.exists()) return std::wstring();
    return QDir::toNativeSeparators(info.absoluteFilePath()).toStdWString();
}

std::wstring GetDriveOfPath(const std::wstring& path)
{
    if (path == L"INSTALLDIR") return path;
    if (path.size() >= 2 && path[1] == L':') return QString::fromStdWString(path.substr(0, 2)).toUpper().toStdWString();
    return path.empty() || path[0] != L'/' ? std::wstring() : L"/";
}

bool DeleteTree(const std::wstring& path)
{
    std::wstring p = path;
    RemoveTrailingBackslash(p);
    if (p.empty() || p == L"/") return false;
    // Through descriptors: a link in the tree, or at its place, is removed
    // as a link and never followed.
    int error = 0;
    return DirectoryTree::removePath(QDir::current().absoluteFilePath(QString::fromStdWString(p)), error);
}

std::wstring GetUrlFileName(const std::wstring& url)
{
    const QString path = QUrl(QString::fromStdWString(url)).path();
    if (path.endsWith(QLatin1Char('/'))) return std::wstring();
    return path.section(QLatin1Char('/'), -1).toStdWString();
}

bool IsUrl(const std::wstring& text)
{
    const QString t = QString::fromStdWString(text);
    return t.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) || t.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

std::wstring GetProcessImagePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).left(259).toStdWString();
}

}  // namespace PathUtil
