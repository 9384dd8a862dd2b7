#pragma once

#include <cstdint>

// Installer result codes of the product installs and their judging.
namespace InstallResult {

constexpr uint32_t Success = 0;
constexpr uint32_t RebootInitiated = 1641;
constexpr uint32_t RebootRequired = 3010;
constexpr uint32_t UserCancel = 1602;
constexpr uint32_t Failure = 1603;
constexpr uint32_t UnknownProduct = 1605;
constexpr uint32_t AnotherInstallRunning = 1618;
constexpr uint32_t BadCommandLine = 1639;
constexpr uint32_t PatchTargetMissing = 1642;
constexpr uint32_t BadSignature = 577;
constexpr uint32_t NothingDiffers = 232;

// 0, 3010 and 1641.
inline bool isSuccess(uint32_t result)
{
    return result == Success || result == RebootRequired || result == RebootInitiated;
}
// isSuccess, or 1605 (the product was not there).
inline bool isUninstallSuccess(uint32_t result) { return isSuccess(result) || result == UnknownProduct; }

}  // namespace InstallResult
