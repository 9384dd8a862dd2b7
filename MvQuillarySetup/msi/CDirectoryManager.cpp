#include "msi/CDirectoryManager.h"

#include "msi/MsiSessionUtil.h"
#include "msidb/MsiRowView.h"

bool CDirectoryManager::Load(MsiHandle session)
{
    m_directories.clear();
    MsiRowView view(m_database, L"SELECT * FROM `Directory`", 7);
    for (;;) {
        auto row = std::make_unique<DirectoryData>();
        if (!view.Fetch(*row)) return view.lastResult() == MsiResult::NoMoreItems;
        DirectoryPathEntry entry;
        std::wstring path;
        if (GetSourcePathString(session, row->Directory, path)) entry.sourcePath = path;
        path.clear();
        if (GetTargetPathString(session, row->Directory, path)) entry.targetPath = path;
        const std::wstring name = row->Directory;
        entry.row = std::move(row);
        m_directories.emplace(name, std::move(entry));  // the first entry of a name stays
    }
}

bool CDirectoryManager::Copy(const std::wstring& name, bool target, wchar_t* buffer, unsigned& length) const
{
    const auto it = m_directories.find(name);
    if (it == m_directories.end()) {
        length = 0;
        return false;
    }
    const std::wstring& path = target ? it->second.targetPath : it->second.sourcePath;
    if (buffer && length > path.size()) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = L'\0';
        return true;
    }
    length = unsigned(path.size());
    return false;
}

bool CDirectoryManager::GetSourcePath(const std::wstring& name, wchar_t* buffer, unsigned& length) const
{
    return Copy(name, false, buffer, length);
}

bool CDirectoryManager::GetTargetPath(const std::wstring& name, wchar_t* buffer, unsigned& length) const
{
    return Copy(name, true, buffer, length);
}
