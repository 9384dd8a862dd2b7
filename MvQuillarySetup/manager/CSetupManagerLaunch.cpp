/*
 * Takes the launch path of the last installation-list product that has one, skipping null entries,
 * else returns empty.
 */
#include "manager/CSetupManager.h"

#include "product/CProduct.h"

std::wstring CSetupManager::GetLaunchPath() const
{
    for (auto it = m_installationList.rbegin(); it != m_installationList.rend(); ++it) {
        if (!*it) continue;
        const std::wstring path = (*it)->GetLaunchPath();
        if (!path.empty()) return path;
    }
    return {};
}
