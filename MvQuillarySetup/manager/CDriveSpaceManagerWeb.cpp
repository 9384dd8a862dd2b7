/*
 * Adds what a web install's downloads take to the rows of the drive-space table: the setup-level
 * costs the manager reports per drive, and a reserve on the system drive worked out from the
 * largest package already logged as downloaded. Other installs leave the rows as they are.
 */
#include "manager/CDriveSpaceManager.h"

#include "manager/CSetupManager.h"
#include "product/CProduct.h"
#include "web/CWebUtil.h"
#include "web/WebPaths.h"

#include "roots/KnownFolders.h"

#include <algorithm>

void CDriveSpaceManager::AddSetupDownloadCost()
{
    if (!m_manager || !m_manager->IsWebInstall()) return;
    // The setup package fetched already needs no more room.
    if (CWebUtil::QueryDownloadLog(m_manager->GetRootUrl(), m_manager->GetSetupUrl())) return;
    for (const auto& [drive, bytes] : m_manager->AddDownloadCost()) row(drive).required += bytes;
}

int64_t CDriveSpaceManager::LargestFetchedDownload() const
{
    int64_t largest = 0;
    for (CProduct* product : m_manager->installationList()) {
        if (!product || product->GetDownloadUrl().empty()) continue;
        if (m_manager->IsDownloadLogged(product->GetDownloadUrl()))
            largest = std::max(largest, product->GetDownloadCompSize());
    }
    return largest;
}

void CDriveSpaceManager::AddSystemDriveReserve()
{
    if (!m_manager || !m_manager->IsWebInstall()) return;
    std::wstring system = WebPaths::DriveOf(KnownFolders::systemDrive().toStdWString());
    if (system.empty()) system = L"C:";
    auto it = m_drives.find(system);
    // Looked up with find, so a system drive missing from the table stays missing and gets no
    // reserve.
    if (it != m_drives.end()) it->second.required = withSystemReserve(it->second.required, LargestFetchedDownload());
}
