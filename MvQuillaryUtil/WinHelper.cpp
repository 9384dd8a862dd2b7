#include "WinHelper.h"

#include "disk/DiskSpace.h"
#include "roots/KnownFolders.h"
#include "sysinfo/SystemInfo.h"
#include "users/UserInfo.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace WinHelper {

namespace {

thread_local std::uint32_t t_lastError = ERROR_SUCCESS;

const QString GlobalPrefix = QStringLiteral("Global\\");

std::uint32_t errorNumberOf(NamedMutex::Error error) {
    switch (error) {
    case NamedMutex::Error::None: return ERROR_SUCCESS;
    case NamedMutex::Error::InvalidName: return ERROR_INVALID_NAME;
    case NamedMutex::Error::NotFound: return ERROR_FILE_NOT_FOUND;
    case NamedMutex::Error::OwnedByUntrustedUser:
    case NamedMutex::Error::AccessDenied: return ERROR_ACCESS_DENIED;
    case NamedMutex::Error::NotOwner: return ERROR_NOT_OWNER;
    case NamedMutex::Error::NotOpen: return ERROR_INVALID_HANDLE;
    case NamedMutex::Error::SystemError: break;
    }
    return ERROR_GEN_FAILURE;
}

// The major version is above 4 here, so every name is a "Global\" one; the
// mutex layer cuts the whole name at 259 characters.
QString globalName(const QString& name) { return GlobalPrefix + name; }

// Where the free space of path is measured: the place of its drive root
// (which must exist), or a Linux path itself (DiskSpace asks its nearest
// existing folder). Unmeasurable (UNC, relative): false.
bool measuredFolderOf(const QString& path, QString& folder) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(path).hasMatch()) {
        folder = KnownFolders::fromWindowsPath(path.left(2) + QLatin1Char('\\'));
        if (!QFileInfo(folder).isDir()) folder.clear();
        return true;
    }
    if (path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//"))) {
        folder = KnownFolders::fromWindowsPath(path);
        return true;
    }
    return false;
}

}  // namespace

std::uint32_t lastError() { return t_lastError; }

void setLastError(std::uint32_t error) { t_lastError = error; }

MutexHandle CreateMutexHelper(const QString& name, const MutexTrust& trust) {
    auto handle = std::make_unique<NamedMutex>();
    const NamedMutex::Error error = handle->create(globalName(name), true, trust);
    if (error != NamedMutex::Error::None) {
        setLastError(errorNumberOf(error));
        return nullptr;
    }
    setLastError(handle->alreadyExisted() ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

MutexHandle CreateMutexHelper(const std::wstring& name, const MutexTrust& trust) {
    return CreateMutexHelper(QString::fromStdWString(name), trust);
}

MutexHandle OpenMutexHelper(const QString& name, const MutexTrust& trust) {
    auto handle = std::make_unique<NamedMutex>();
    const NamedMutex::Error error = handle->open(globalName(name), trust);
    setLastError(errorNumberOf(error));
    if (error != NamedMutex::Error::None) return nullptr;
    return handle;
}

MutexHandle OpenMutexHelper(const std::wstring& name, const MutexTrust& trust) {
    return OpenMutexHelper(QString::fromStdWString(name), trust);
}

bool ReleaseMutexHelper(MutexHandle& handle) {
    if (!handle) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const NamedMutex::Error error = handle->release();
    handle.reset();
    setLastError(errorNumberOf(error));
    return error == NamedMutex::Error::None;
}

void CloseHandleHelper(MutexHandle& handle) { handle.reset(); }

std::uint32_t WaitForMutexHelper(const MutexHandle& handle, std::uint32_t timeoutMs) {
    if (!handle) {
        setLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const std::int64_t timeout = timeoutMs == INFINITE ? NamedMutex::Infinite : static_cast<std::int64_t>(timeoutMs);
    switch (handle->wait(timeout)) {
    case NamedMutex::WaitResult::Acquired: return WAIT_OBJECT_0;
    case NamedMutex::WaitResult::Abandoned: return WAIT_ABANDONED;
    case NamedMutex::WaitResult::TimedOut: return WAIT_TIMEOUT;
    case NamedMutex::WaitResult::Failed: break;
    }
    setLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

MutexHandle GetInstallFrameworkExecutionToken(bool wait, std::uint32_t timeoutMs, const MutexTrust& trust) {
    MutexHandle token = CreateMutexHelper(QString::fromWCharArray(InstallFrameworkTokenName), trust);
    if (!token || lastError() != ERROR_ALREADY_EXISTS) return token;  // new and owned, or failed
    if (wait) {
        const std::uint32_t result = WaitForMutexHelper(token, timeoutMs);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return token;
    }
    CloseHandleHelper(token);
    setLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
}

int GetOSMajorVersion() { return SystemInfo::kernelVersion().section(QLatin1Char('.'), 0, 0).toInt(); }

std::uint64_t HasFreeDiskSpace(const QString& path, std::uint64_t required) {
    QString folder;
    if (path.isEmpty() || !measuredFolderOf(path, folder)) return 0;
    quint64 freeBytes = 0;
    // An unknown amount is never taken as enough.
    if (folder.isEmpty() || !DiskSpace::freeBytes(folder, freeBytes)) return required;
    return freeBytes < required ? required - freeBytes : 0;
}

std::uint64_t HasFreeDiskSpace(const std::wstring& path, std::uint64_t required) {
    return HasFreeDiskSpace(QString::fromStdWString(path), required);
}

bool IsAdmin(int /*osMajor*/) { return UserInfo::isRoot(); }

bool IsTerminalServerInstalled(int /*osMajor*/) { return false; }

}  // namespace WinHelper
