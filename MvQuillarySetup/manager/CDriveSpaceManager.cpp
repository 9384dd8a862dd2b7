#include "manager/CDriveSpaceManager.h"

#include "enums/SetupEnums.h"
#include "manager/CSetupManager.h"
#include "product/CProduct.h"
#include "roots/KnownFolders.h"
#include "util/DriveUtil.h"
#include "util/StrUtil.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace {

constexpr int64_t kReserve = 104857600;    // 100 MiB
constexpr int64_t kReserveCap = 314572800;  // 300 MiB

bool installs(Setup::tagINSTALLSTATE action)
{
    return action == Setup::INSTALLSTATE_INSTALL || action == Setup::INSTALLSTATE_UPDATE ||
           action == Setup::INSTALLSTATE_REINSTALL || action == Setup::INSTALLSTATE_REPAIR;
}

bool placeSpace(const std::wstring& drive, int64_t& total, int64_t& free)
{
    const QString place = KnownFolders::fromWindowsPath(QString::fromStdWString(drive) + QLatin1Char('\\'));
    if (place.isEmpty() || !QFileInfo(place).isDir()) return false;
    QStorageInfo storage(place);
    if (!storage.isValid() || !storage.isReady()) return false;
    total = storage.bytesTotal();
    free = storage.bytesAvailable();
    return total >= 0 && free >= 0;
}

}  // namespace

CDriveSpaceManager::CDriveSpaceManager(CSetupManager* manager, SpaceQuery query)
    : m_manager(manager), m_query(std::move(query))
{
    if (m_manager) m_manager->SetDriveSpaceManager(this);
}

CDriveSpaceManager::~CDriveSpaceManager()
{
    if (m_manager && m_manager->GetDriveSpaceManager() == this) m_manager->SetDriveSpaceManager(nullptr);
}

std::wstring CDriveSpaceManager::driveName(const std::wstring& bucket)
{
    std::wstring name = StrUtil::ToUpper(bucket);
    while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    return name;
}

DriveSpaceInfo& CDriveSpaceManager::row(const std::wstring& drive) { return m_drives[driveName(drive)]; }

bool CDriveSpaceManager::query(const std::wstring& drive, int64_t& total, int64_t& free) const
{
    return m_query ? m_query(drive, total, free) : placeSpace(drive, total, free);
}

int64_t CDriveSpaceManager::withSystemReserve(int64_t required, int64_t largestDownload)
{
    const int64_t grown = required + largestDownload + kReserve;
    return grown + std::min<int64_t>(grown / 10, kReserveCap);
}

void CDriveSpaceManager::RefreshDrives()
{
    if (m_manager && m_manager->IsDeploymentMode()) return;
    m_drives.clear();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring drive = std::wstring(1, letter) + L":";
        const std::wstring root = drive + L"\\";
        const unsigned type = DriveUtil::GetDriveType(root);
        if (type != 2 && type != 3) continue;
        if (DriveUtil::IsSubstDrive(root)) continue;
        int64_t total = 0, free = 0;
        if (!query(drive, total, free)) continue;
        DriveSpaceInfo& info = m_drives[drive];
        info.total = total;
        info.free = free;
    }
}

void CDriveSpaceManager::AddProductCosts()
{
    if (!m_manager) return;
    for (CProduct* product : m_manager->installationList()) {
        if (!product || !installs(product->GetInstallAction())) continue;
        for (const auto& [bucket, bytes] : product->GetDiskCost()) row(bucket).required += bytes;
    }
    AddSystemDriveReserve();
}

CDriveSpaceManager& CDriveSpaceManager::Calculate()
{
    RefreshDrives();
    // Each count starts from nothing required, in every mode.
    for (auto& entry : m_drives) entry.second.required = 0;
    AddSetupDownloadCost();
    AddProductCosts();
    if (m_manager && m_manager->IsDeploymentMode()) return *this;
    for (auto& [drive, info] : m_drives) {
        int64_t total = 0, free = 0;
        if (query(drive, total, free)) {
            info.total = total;
            info.free = free;
        }
        info.remaining = info.free - info.required;
    }
    return *this;
}

bool CDriveSpaceManager::IsOutOfDiskSpace() const
{
    if (m_manager && m_manager->IsDeploymentMode()) return false;
    return std::any_of(m_drives.begin(), m_drives.end(),
                       [](const auto& entry) { return entry.second.required > 0 && entry.second.remaining <= 0; });
}
