#include "msi/MsiSessionUtil.h"

#include "msi/MsiSession.h"
#include "util/InstallPath.h"

std::wstring GetMsiPropertyString(MsiHandle session, const std::wstring& name)
{
    QString value;
    if (MsiSession::getProperty(session, QString::fromStdWString(name), value) != MsiResult::Success) return {};
    return value.toStdWString();
}

bool GetTargetPathString(MsiHandle session, const std::wstring& directory, std::wstring& path)
{
    QString value;
    if (MsiSession::getTargetPath(session, QString::fromStdWString(directory), value) != MsiResult::Success) return false;
    path = value.toStdWString();
    return true;
}

bool GetSourcePathString(MsiHandle session, const std::wstring& directory, std::wstring& path)
{
    QString value;
    if (MsiSession::getSourcePath(session, QString::fromStdWString(directory), value) != MsiResult::Success) return false;
    path = value.toStdWString();
    return true;
}

std::wstring GetPlaceholderTargetDir()
{
    return InstallPath::GetProgramFilesPath() + L"_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}";
}
