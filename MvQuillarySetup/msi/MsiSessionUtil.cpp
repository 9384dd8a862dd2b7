#include "msi/MsiSessionUtil.h"

#include "msi/MsiSession.h"
#include "util/InstallPath.h"

bool GetSessionString(MsiHandle session, const std::wstring& name, std::wstring& value, MsiSessionReader reader)
{
    if (!reader) return false;
    QString text;
    if (reader(session, QString::fromStdWString(name), text) != MsiResult::Success) return false;
    value = text.toStdWString();
    return true;
}

std::wstring GetMsiPropertyString(MsiHandle session, const std::wstring& name)
{
    std::wstring value;
    return GetSessionString(session, name, value, &MsiSession::getProperty) ? value : std::wstring();
}

bool GetTargetPathString(MsiHandle session, const std::wstring& directory, std::wstring& path)
{
    return GetSessionString(session, directory, path, &MsiSession::getTargetPath);
}

bool GetSourcePathString(MsiHandle session, const std::wstring& directory, std::wstring& path)
{
    return GetSessionString(session, directory, path, &MsiSession::getSourcePath);
}

std::wstring GetPlaceholderTargetDir()
{
    return InstallPath::GetProgramFilesPath() + L"_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}";
}
