#pragma once

#include "msi/MsiTypes.h"
#include "msidb/DirectoryData.h"

#include <map>
#include <memory>
#include <string>

// One Directory row with the paths the installer session resolved for it.
struct DirectoryPathEntry {
    std::unique_ptr<DirectoryData> row;
    std::wstring targetPath;
    std::wstring sourcePath;
};

// Every Directory row of a product's package with its source and target
// paths, kept for use after the session is closed.
class CDirectoryManager {
public:
    explicit CDirectoryManager(MsiHandle database) : m_database(database) {}
    bool Load(MsiHandle session);
    // Copies the path with its terminator when length is greater than the
    // path's length; otherwise sets length to the path's length and gives
    // false. An unknown name (exact comparison) sets length to 0.
    bool GetSourcePath(const std::wstring& name, wchar_t* buffer, unsigned& length) const;
    bool GetTargetPath(const std::wstring& name, wchar_t* buffer, unsigned& length) const;
    size_t Count() const { return m_directories.size(); }

private:
    bool Copy(const std::wstring& name, bool target, wchar_t* buffer, unsigned& length) const;
    std::map<std::wstring, DirectoryPathEntry> m_directories;
    MsiHandle m_database;
};
